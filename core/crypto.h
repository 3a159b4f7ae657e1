#pragma once

#include "core/enc_string.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"
#include "platform/crypto/rsa.h"
#include "platform/provider_container.h"
#include "platform/secure_bytes.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace kelvory {

// Plain-data copies of the user keys and the organisation keys, the only key material that
// crosses into a background worker. Each buffer is wiped when it is destroyed; a worker
// calls wipe() when its job ends, which also frees the thread's cipher contexts.
struct WorkerKeySnapshot {
    std::map<QString, SecureBytes> orgKeys;
    SecureBytes encKey;
    SecureBytes macKey;

    WorkerKeySnapshot clone() const;
    void wipe() noexcept;
};

// The in-memory key store of server mode, used from the UI thread only. It holds the master
// key, the user encryption and MAC keys, the RSA private key and the organisation keys; none
// of them is ever stored. Unlocked while both user keys are present.
class Crypto {
public:
    Crypto() = default;
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;
    ~Crypto();

    // Installs a private copy and forgets everything derived from an earlier master key.
    void setMasterKey(const SecureBytes& masterKey);
    bool hasMasterKey() const noexcept { return m_masterKey.has_value(); }
    bool isUnlocked() const noexcept { return m_encKey.has_value() && m_macKey.has_value(); }

    // Unwraps the protected user key with the stretched master key. Throws "master_key_not_set",
    // "invalid_profile_key", "vault_key_too_short", or the decryption's own failure
    // ("hmac_verification_failed" for a wrong password); the store keeps its earlier keys.
    void unlockUserKey(const QString& protectedKey);
    // Unwraps the protected user key with a candidate master key and installs both only when
    // that succeeds, so a wrong password leaves nothing behind. Throws as unlockUserKey.
    void unlockWithMasterKey(const SecureBytes& candidateMasterKey, const QString& protectedKey);

    // Installs the RSA private key and every organisation key it unwraps; logs and skips what
    // fails, never throws. Entries of organisations no longer listed stay.
    void loadOrgKeys(const std::optional<QString>& privateKey,
                     const QList<std::pair<QString, QString>>& organisationKeys);

    void wipeKeys() noexcept;

    // The decrypt family: absent for what does not parse or decrypt (logged, except for an
    // unparsable text). decryptString and decryptBytes throw AppError("vault_not_unlocked",
    // "Vault not unlocked") while locked.
    std::optional<QString> decryptString(const QString& text) const;
    std::optional<SecureBytes> decryptBytes(const QString& text) const;
    std::optional<QString> decryptWithKey(const std::optional<QString>& text, const SecureBytes& key) const;
    std::optional<SecureBytes> decryptBytesWithKey(const QString& text, const SecureBytes& key) const;
    std::optional<QString> decryptWithOrgKey(const QString& text, const QString& organisationId) const;

    // The 64-byte key of one item: its own key unwrapped with the user or organisation key,
    // or that base key itself when the item has none. Throws "vault_not_unlocked".
    std::optional<SecureBytes> cipherItemKey(const std::optional<QString>& itemKey,
                                             const std::optional<QString>& organisationId) const;

    // Type-2 EncString text under the user key. Throws "vault_not_unlocked".
    QString encryptString(const QString& text) const;

    std::optional<WorkerKeySnapshot> workerKeySnapshot() const;

    // Whether the candidate master key unwraps the protected key to at least 64 bytes.
    // Touches nothing in the store; every failure is false.
    bool canDecryptUserKey(const SecureBytes& candidateMasterKey, const QString& protectedKey) const;

    bool hasOrgKey(const QString& organisationId) const { return m_orgKeys.count(organisationId) != 0; }

    // One server item decrypted on the UI thread (core/cipher_decryption.cpp); absent and
    // logged when its key is unavailable or anything else fails. A value that does not
    // decrypt becomes absent without losing the item.
    std::optional<VaultItem> decryptCipher(const SyncCipher& cipher) const;

private:
    SecureBytes userKey() const;
    void requireUnlocked() const;
    void installUserKey(const SecureBytes& plain);

    std::optional<SecureBytes> m_masterKey;
    std::optional<SecureBytes> m_encKey;
    std::optional<SecureBytes> m_macKey;
    crypto::RsaPrivateKey m_rsaPrivateKey;
    std::map<QString, SecureBytes> m_orgKeys;
};

// The app's one key store; its keys are wiped when the container disposes of it.
inline const Provider<Crypto> CryptoProvider{"crypto",
                                             [](ProviderContainer&) { return std::make_shared<Crypto>(); }};

} // namespace kelvory
