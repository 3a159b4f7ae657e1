#pragma once

#include "core/item_json.h"
#include "platform/secure_bytes.h"

#include <QString>

namespace kelvory::test {

// A server vault made on the spot: a user key under a random master key and a sync reply
// whose items are encrypted with our own EncString writer (their interop with an
// independent implementation is proved by the peer tests). For tests and benchmarks of the
// sync path, not of the cryptography.
struct GeneratedVault {
    SecureBytes masterKey; // give it to Crypto::setMasterKey, then unlockUserKey(protectedKey)
    SecureBytes userKey;   // 64 bytes
    QString protectedKey;
    OrderedJson reply; // the "/api/sync" answer

    // A login cipher object as the server sends it, encrypted under the user key.
    OrderedJson loginCipher(const QString& id, const QString& name, const QString& username,
                            const QString& password, const QString& uri, const QString& revisionDate) const;
    OrderedJson folderObject(const QString& id, const QString& name, const QString& revisionDate) const;
};

// `items` logins, a quarter of them in one of `folders` folders, named "Item <n>".
GeneratedVault generateVault(int items, int folders = 4);

} // namespace kelvory::test
