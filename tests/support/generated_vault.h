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

// `items` logins, a quarter of them in one of `folders` folders, named "Item <n>". The user key
// is wrapped under the given master key (one derived from a password a program signs in with),
// else under a random one.
GeneratedVault generateVault(int items, int folders = 4, const SecureBytes* masterKey = nullptr);

// What another device does to the account, made on a reply as the server keeps it (`reply`,
// e.g. FakeCipherStore::reply()), every changed record under a revision later than any the
// generated vault has.
//
// A new master password: the user key wrapped under a new master key and, with rotate, a new
// user key that every item and folder is sealed again with. The vault takes the new keys.
void changeMasterPassword(GeneratedVault& vault, OrderedJson& reply, bool rotate);
// The item moved into an organisation the account belongs to (made the first time: an RSA key
// pair for the account and the organisation's key wrapped for it), into one collection, and
// sealed again with the organisation's key.
void moveIntoOrganization(const GeneratedVault& vault, OrderedJson& reply, const QString& cipherId,
                          const QString& organizationId, const QString& collectionId);

} // namespace kelvory::test
