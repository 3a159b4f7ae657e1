#pragma once

#include "core/item_json.h"
#include "core/sync_cipher.h"

#include <QList>
#include <QString>

#include <vector>

namespace kelvory {

// The server's full download of an account, still encrypted, as read from "/api/sync" or
// from the cached copy of the last reply. Every secret stays an EncString text.

struct SyncOrganization {
    QString id;
    OptString key; // type-4 EncString to the account's RSA key
};

struct SyncProfile {
    OptString key;        // the protected user key
    OptString privateKey; // the RSA private key under the user key
    QList<SyncOrganization> organizations;
};

struct SyncFolder {
    QString id;
    QString name; // under the user key
    QString revisionDate;
};

struct SyncCollection {
    QString id;
    QString name; // under the organisation key
    QString organizationId;
};

struct SyncResponse {
    SyncProfile profile;
    QList<SyncFolder> folders;
    QList<SyncCollection> collections;
    QList<SyncCipher> ciphers;
};

// Both key spellings are read (each record has its own order of preference). Throws
// AppError("sync_missing_profile", "SyncResponse: missing Profile. Keys: [..]") without a
// profile, and AppError("sync_type_error") when any value has the wrong kind; nothing partial
// is returned. Takes the ordered form so the key list keeps the reply's order.
SyncResponse parseSyncResponse(const OrderedJson& json);
// A reply read once: its records, and beside each cipher record the JSON object it was read
// from, at the same position. One reader picks the spelling of the cipher list for both, so
// a record never lacks its object. Throws as parseSyncResponse.
struct SyncReply {
    SyncResponse response;
    std::vector<OrderedJson> rawCiphers;
};
SyncReply parseSyncReply(OrderedJson json);
// One cipher object: an element of the reply's list, or the answer to a create or update.
SyncCipher parseSyncCipher(const OrderedJson& json);

} // namespace kelvory
