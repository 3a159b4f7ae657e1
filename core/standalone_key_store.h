#pragma once

#include "platform/crypto/argon2.h"
#include "platform/provider_container.h"
#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// The two keys of the unlocked standalone vault, absent while it is locked. Lives on the UI
// thread; the keys are zero-filled whenever they are dropped or replaced.
class StandaloneKeyStore {
public:
    StandaloneKeyStore() = default;
    StandaloneKeyStore(const StandaloneKeyStore&) = delete;
    StandaloneKeyStore& operator=(const StandaloneKeyStore&) = delete;
    ~StandaloneKeyStore() { wipe(); }

    bool isUnlocked() const { return m_encryptionKey.has_value(); }
    const std::optional<SecureBytes>& encryptionKey() const { return m_encryptionKey; }
    const std::optional<SecureBytes>& macKey() const { return m_macKey; }

    // Zero-fills the current keys, then keeps the new ones.
    void install(SecureBytes encryptionKey, SecureBytes macKey);
    void wipe() noexcept;

private:
    std::optional<SecureBytes> m_encryptionKey;
    std::optional<SecureBytes> m_macKey;
};

// One per container; disposal wipes the keys.
extern const Provider<StandaloneKeyStore> StandaloneKeyStoreProvider;

// The standalone vault's key derivation: Argon2id, 3 passes, 64 MiB, 4 lanes, 64 bytes
// (encryption key, then MAC key). Every reader of a standalone vault derives with these.
extern const crypto::Argon2Params kStandaloneKdf;

// kStandaloneKdf over the password's UTF-8 bytes and the salt decoded from hexadecimal, on a
// background worker; bytes 0-31 become the encryption key, 32-63 the MAC key. A salt that is
// not even-length hexadecimal fails before any key is touched. The one derivation of the
// standalone keys: unlock, creation and the re-prompt's check all use it.
QCoro::Task<> deriveStandaloneKeys(StandaloneKeyStore& keys, QString password, QString salt);
// Standard base64 of SHA-256(encryption key); "Keys not derived" without keys.
QCoro::Task<QString> computeStandaloneVerifier(const StandaloneKeyStore& keys);

// base64(iv) "|" base64(AES-256-CBC ciphertext) "|" base64(HMAC-SHA256(iv ‖ ciphertext)).
QCoro::Task<QString> encryptStandaloneBlob(const StandaloneKeyStore& keys, QString plainText);
// Checks the MAC (constant time) before decrypting: "HMAC verification failed",
// "Invalid blob format" (not three parts), "Vault not unlocked" (no keys).
QCoro::Task<QString> decryptStandaloneBlob(const StandaloneKeyStore& keys, QString blob);

// The same work done in place, for loops over many rows (the awaited forms above call these).
QString encryptStandaloneBlobNow(const StandaloneKeyStore& keys, const QString& plainText);
QString decryptStandaloneBlobNow(const StandaloneKeyStore& keys, const QString& blob);

void wipeStandaloneKeys(StandaloneKeyStore& keys);
// 16 secure-random bytes as 32 lower-case hexadecimal digits.
QString newStandaloneSalt();
QString newStandaloneItemId();

// Pairs of hexadecimal digits in either case; an odd length or a pair that is not
// hexadecimal fails with AppError "invalid_hex".
QByteArray hexToBytes(const QString& text);

} // namespace kelvory
