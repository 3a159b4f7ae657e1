#pragma once

#include "exchange/openpgp/pgp_packets.h"
#include "platform/crypto/rsa.h"
#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

// OpenPGP algorithm ids the reader knows.
namespace pgp {
inline constexpr int kRsa = 1;
inline constexpr int kEcdh = 18;
inline constexpr int kEdDsa = 22;
inline constexpr int kAes128 = 7;
inline constexpr int kAes192 = 8;
inline constexpr int kAes256 = 9;
// The OID of Curve25519 for ECDH (1.3.6.1.4.1.3029.1.5.1), as key packets carry it.
inline const QByteArray kCurve25519Oid = QByteArray::fromHex("2b060104019755010501");
} // namespace pgp

// The key length of an AES algorithm id; 0 for any other id.
std::size_t pgpAesKeySize(int symmetricAlgorithm);

struct PgpS2k {
    int type = 0;
    int hashAlgorithm = 0;
    QByteArray salt;              // 8 octets for types 1 and 3
    std::uint32_t octetCount = 0; // type 3
};

// The key that an S2K specifier derives from a passphrase's octets.
SecureBytes pgpS2kKey(const PgpS2k& s2k, crypto::ByteView passphrase, std::size_t keySize);

struct PgpRsaSecretKey {
    QByteArray keyId; // 8 octets
    std::shared_ptr<const crypto::RsaPrivateKey> key;
    std::size_t modulusSize = 0; // octets
};

struct PgpEcdhSecretKey {
    QByteArray keyId;
    std::shared_ptr<const SecureBytes> secret; // 32 octets, big-endian as the packet holds it
    QByteArray curveOid;
    int kdfHash = 0;
    int kdfWrapAlgorithm = 0;
    QByteArray fingerprint; // 20 octets
};

using PgpSecretKey = std::variant<PgpRsaSecretKey, PgpEcdhSecretKey>;

// Unlocks a version-4 secret-key or secret-subkey packet body (RSA or ECDH) with the
// passphrase. None for another version, algorithm or protection, for an EdDSA key, and when
// the key material's checksum does not match (a wrong passphrase). Fails on truncated
// bodies, unsupported ciphers and S2K hashes.
std::optional<PgpSecretKey> unlockPgpSecretKey(crypto::ByteView body, const QString& passphrase);

} // namespace kelvory
