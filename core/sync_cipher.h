#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvory {

// One item as the server sends it, still encrypted: every secret is an EncString text.
// Read from the server's JSON by session/sync/sync_response; decrypted by Crypto
// (decryptCipher) or by the background path.

using OptString = std::optional<QString>;

struct SyncUri {
    OptString uri;
};

struct SyncLogin {
    OptString username;
    OptString password;
    OptString totp;
    std::optional<QList<SyncUri>> uris; // absent when the server sent none
    OptString passwordExpiresAt;
};

struct SyncCard {
    OptString cardholderName;
    OptString brand;
    OptString number;
    OptString expMonth;
    OptString expYear;
    OptString code;
};

struct SyncIdentity {
    OptString title;
    OptString firstName;
    OptString middleName;
    OptString lastName;
    OptString address1;
    OptString address2;
    OptString address3;
    OptString city;
    OptString state;
    OptString postalCode;
    OptString country;
    OptString company;
    OptString email;
    OptString phone;
    OptString ssn;
    OptString username;
    OptString passportNumber;
    OptString licenseNumber;
};

struct SyncSshKey {
    OptString privateKey;
    OptString publicKey;
    OptString keyFingerprint;
};

struct SyncField {
    OptString name;
    OptString value;
    std::optional<int> type;
    std::optional<int> linkedId;
};

struct SyncAttachment {
    QString id;
    QString fileName;
    qint64 size = 0;
    QString sizeName;
    QString url;
    OptString key;
};

struct SyncCipher {
    QString id;
    OptString key;
    int type = 0; // server numbering, 1..5
    QString name;
    OptString organizationId;
    OptString folderId;
    QStringList collectionIds;
    QList<SyncAttachment> attachments;
    OptString notes;
    std::optional<SyncLogin> login;
    std::optional<SyncCard> card;
    std::optional<SyncIdentity> identity;
    std::optional<SyncSshKey> sshKey;
    std::optional<QList<SyncField>> fields; // absent when the key was absent
    QStringList tags;
    bool favorite = false;
    int reprompt = 0;
    QString revisionDate;
    OptString deletedDate;
};

} // namespace kelvory
