#pragma once

#include "platform/crypto/crypto_types.h"
#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace kelvory {

// The client's half of one SRP-6a sign-in (SHA-512, g = 2, the group the service sends):
// A padded to 256 octets, the proof M1, and the proof M2 the service must answer with.
struct SrpClientProof {
    QByteArray clientEphemeral;      // 256 octets
    QByteArray clientProof;          // 64 octets
    SecureBytes serverProofExpected; // 64 octets
};

inline constexpr std::size_t kSrpModulusSize = 256;

// The client's proof for the group (modulus), salt and server ephemeral B as the service
// sent them. Refuses (AppError "proton_srp_refused") a modulus that is not an odd number of
// exactly 2048 bits, a B that is 0 modulo N, and a scrambler u of 0: each would let a
// hostile server learn the password or forge the exchange.
SrpClientProof srpClientProof(const QByteArray& modulus, const QString& password, const QByteArray& salt,
                              const QByteArray& serverEphemeral, const QString& username);
// The same with the secret exponent a given (32 octets), for tests against another
// implementation.
SrpClientProof srpClientProofWithSecret(const QByteArray& modulus, const QString& password,
                                        const QByteArray& salt, const QByteArray& serverEphemeral,
                                        const QString& username, crypto::ByteView secretA);

// bcrypt's base64 (alphabet "./A-Za-z0-9", no fill).
QString bcryptBase64(const QByteArray& octets);

// The passphrase of the account key: bcrypt (2y, cost 10) of the password with the key salt
// as its salt; the whole 60-character result. Fails ("proton_key_salt_invalid") on a salt
// that is not base64 or shorter than 16 octets, and ("bcrypt_password_too_long") on a
// password beyond bcrypt's 72 UTF-8 octets.
QString protonKeyPassphrase(const QString& password, const QString& keySalt);

} // namespace kelvory
