#pragma once

#include "platform/date_time.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace kelvory {

class Crypto;

// A project of the Secrets Manager; its name is decrypted on the way in.
struct SecretsProject {
    QString id;
    QString name;       // empty when absent or when it does not decrypt
    DateTime updatedAt; // UTC; the time of reading when the server gave none
    bool operator==(const SecretsProject&) const = default;
};

// One secret: its key (an environment-variable name, say), value and note, all decrypted.
struct SecretItem {
    QString id;
    std::optional<QString> projectId; // none: outside any project
    QString key;
    QString value;
    std::optional<QString> note; // none when absent, empty or not decryptable
    bool operator==(const SecretItem&) const = default;
};

// A named token for headless clients. Nothing of it is encrypted.
struct MachineAccount {
    QString id;
    QString name;
    QString tokenPrefix;
    QStringList projectIds; // empty: every secret of the user
    bool disabled = false;
    std::optional<DateTime> expiresAt;
    std::optional<DateTime> lastAccessedAt;
    bool operator==(const MachineAccount&) const = default;
};

// The complete token, which the server hands out once, in its answer to the creation.
struct MachineAccountToken {
    QString token;
};

// The readers of the server's records. Keys are read with a capital first letter first, then
// a small one. A value of the wrong type fails with AppError "invalid_secrets_reply"; a field
// that does not decrypt is logged and read as empty (the note as none). Decrypting a
// non-empty field while the key store is locked throws "vault_not_unlocked". A record
// without an id reads with the empty id, which every action refuses before sending.
SecretsProject readSecretsProject(const nlohmann::json& object, const Crypto& crypto, const DateTime& now);
SecretItem readSecretItem(const nlohmann::json& object, const Crypto& crypto);
MachineAccount readMachineAccount(const nlohmann::json& object);

// "2025-03-01 14:05:09.000" in local time (three more digits when there are microseconds).
QString formatSecretsTime(const DateTime& time);
// "2025-03-01" in local time.
QString formatSecretsDate(const DateTime& time);

// The expiry of a token chosen as a day: the last millisecond of that day in local time, so
// the token still works on the date shown as its expiry.
DateTime endOfLocalDay(int year, int month, int day);

// The mask shown in place of a hidden value: one "•" per UTF-16 unit, at least 6, at most 32.
QString secretValueMask(const QString& value);

} // namespace kelvory
