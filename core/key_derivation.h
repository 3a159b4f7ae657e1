#pragma once

#include "core/prelogin_response.h"
#include "platform/crypto/crypto_types.h"
#include "platform/crypto/rsa.h"
#include "platform/secure_bytes.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace kelvory {

// Bounds on what a server may ask for. The parameters arrive unauthenticated, so a hostile
// or broken server could otherwise make the master key cheap to guess (few iterations,
// little memory) or make unlocking exhaust the machine (huge memory, many lanes).
struct KdfLimits {
    static constexpr int minPbkdf2Iterations = 5000;
    // Far above any count a server asks of its users; a higher one would keep the unlock
    // busy for hours.
    static constexpr int maxPbkdf2Iterations = 10'000'000;
    static constexpr int minArgon2Iterations = 1;
    static constexpr int maxArgon2Iterations = 10;
    static constexpr int minArgon2MemoryMiB = 16;
    static constexpr int maxArgon2MemoryMiB = 1024;
    static constexpr int minArgon2Parallelism = 1;
    static constexpr int maxArgon2Parallelism = 16;
};

inline constexpr int kDefaultArgon2MemoryMiB = 64;
inline constexpr int kDefaultArgon2Parallelism = 4;

// Throws AppError("kdf_unsupported", "KDF type <n> non supportato") for a kdf other than 0
// or 1, and AppError("kdf_params_unsafe") when a parameter lies outside KdfLimits.
void checkKdfParams(const PreloginResponse& params);

// The 32-byte master key. PBKDF2-HMAC-SHA256 salted with the e-mail, or Argon2id salted
// with a 16-byte PBKDF2 digest of the e-mail. The parameters are checked first; the
// derivation itself runs on a worker thread and is awaited.
QCoro::Task<SecureBytes> deriveMasterKey(QByteArray email, PreloginResponse params, SecureBytes password);

// The password hash the server checks at login: base64 of one PBKDF2 round over the master
// key salted with the password (44 characters).
QString hashMasterPassword(const SecureBytes& masterKey, crypto::ByteView password);

// The first HKDF-Expand block of the key with the info text (no extract step): 32 bytes.
SecureBytes hkdfExpand(crypto::ByteView key, const QString& info);

// PKCS#8 DER of an RSA private key.
crypto::RsaPrivateKey parseRsaPrivateKey(crypto::ByteView der);

// Overwrites every byte with zero and keeps the size; nothing for absent.
void zeroFill(SecureBytes* bytes) noexcept;
void zeroFill(std::optional<SecureBytes>& bytes) noexcept;

} // namespace kelvory
