#include "exchange/openpgp/pgp_keys.h"

#include "platform/crypto/aes_modes.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/hashing.h"

#include <algorithm>
#include <vector>

namespace kelvory {

namespace {

using crypto::ByteView;

crypto::DigestKind s2kDigest(int id) {
    switch (id) {
    case 1:
        return crypto::DigestKind::md5;
    case 2:
        return crypto::DigestKind::sha1;
    case 3:
        return crypto::DigestKind::ripemd160;
    case 8:
        return crypto::DigestKind::sha256;
    case 9:
        return crypto::DigestKind::sha384;
    case 10:
        return crypto::DigestKind::sha512;
    case 11:
        return crypto::DigestKind::sha224;
    default:
        failPgp(QStringLiteral("S2K unsupported hash algo %1").arg(id));
    }
}

PgpS2k readS2k(PgpReader& in) {
    PgpS2k s2k;
    s2k.type = in.octet();
    s2k.hashAlgorithm = in.octet();
    if (s2k.type == 1 || s2k.type == 3) {
        s2k.salt = crypto::toByteArray(in.take(8));
    }
    if (s2k.type == 3) {
        const std::uint32_t c = in.octet();
        s2k.octetCount = (16u + (c & 15u)) << ((c >> 4) + 6);
    }
    return s2k;
}

// The sum of the octets modulo 65536, as OpenPGP's two-octet checksums are made.
std::uint16_t octetSum(ByteView data) {
    std::uint32_t sum = 0;
    for (const std::uint8_t b : data) {
        sum += b;
    }
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

// Whether the clear key material ends in the check its protection calls for: SHA-1 of the
// rest (usage 254), or the two-octet sum (usage 0 and 255). Without this a wrong passphrase
// would give a key of garbage.
std::optional<ByteView> checkedKeyMaterial(ByteView clear, int usage) {
    if (usage == 254) {
        if (clear.size() < 20) {
            return std::nullopt;
        }
        const ByteView material = clear.first(clear.size() - 20);
        const QByteArray digest = crypto::sha1(material);
        if (!crypto::constantTimeEquals(crypto::view(digest), clear.last(20))) {
            return std::nullopt;
        }
        return material;
    }
    if (clear.size() < 2) {
        return std::nullopt;
    }
    const ByteView material = clear.first(clear.size() - 2);
    const std::uint16_t stored = static_cast<std::uint16_t>((clear[clear.size() - 2] << 8) | clear.back());
    if (octetSum(material) != stored) {
        return std::nullopt;
    }
    return material;
}

QByteArray fingerprintOf(ByteView publicPart) {
    crypto::Digest sha1(crypto::DigestKind::sha1);
    const std::uint8_t head[3] = {0x99, static_cast<std::uint8_t>(publicPart.size() >> 8),
                                  static_cast<std::uint8_t>(publicPart.size() & 0xFF)};
    sha1.update(ByteView(head, 3)).update(publicPart);
    return sha1.finish().toByteArray();
}

} // namespace

std::size_t pgpAesKeySize(int symmetricAlgorithm) {
    switch (symmetricAlgorithm) {
    case pgp::kAes128:
        return 16;
    case pgp::kAes192:
        return 24;
    case pgp::kAes256:
        return 32;
    default:
        return 0;
    }
}

SecureBytes pgpS2kKey(const PgpS2k& s2k, ByteView passphrase, std::size_t keySize) {
    if (s2k.type != 0 && s2k.type != 1 && s2k.type != 3) {
        failPgp(QStringLiteral("S2K unsupported type %1").arg(s2k.type));
    }
    const crypto::DigestKind kind = s2kDigest(s2k.hashAlgorithm);
    SecureBytes unit(static_cast<std::size_t>(s2k.salt.size()) + passphrase.size());
    std::copy(s2k.salt.cbegin(), s2k.salt.cend(), unit.data());
    std::copy(passphrase.begin(), passphrase.end(), unit.data() + s2k.salt.size());
    const std::size_t total =
        s2k.type == 3 ? std::max<std::size_t>(s2k.octetCount, unit.size()) : unit.size();
    // The iterated input is the unit repeated; hashing it from a buffer of many copies keeps
    // the number of digest calls small for counts in the millions.
    SecureBytes chunk;
    if (!unit.empty()) {
        const std::size_t copies = std::max<std::size_t>(1, 65536 / unit.size());
        chunk = SecureBytes(copies * unit.size());
        for (std::size_t i = 0; i < copies; ++i) {
            std::copy_n(unit.data(), unit.size(), chunk.data() + i * unit.size());
        }
    }
    SecureBytes key(keySize);
    std::size_t filled = 0;
    for (std::size_t zeros = 0; filled < keySize; ++zeros) {
        crypto::Digest digest(kind);
        const std::vector<std::uint8_t> prefix(zeros, 0);
        digest.update(ByteView(prefix.data(), prefix.size()));
        for (std::size_t left = total; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            digest.update(chunk.span().first(n));
            left -= n;
        }
        const SecureBytes part = digest.finish();
        const std::size_t n = std::min(part.size(), keySize - filled);
        std::copy_n(part.data(), n, key.data() + filled);
        filled += n;
    }
    return key;
}

std::optional<PgpSecretKey> unlockPgpSecretKey(ByteView body, const QString& passphrase) {
    PgpReader in(body);
    if (in.octet() != 4) {
        return std::nullopt;
    }
    in.uint32(); // creation time
    const int algorithm = in.octet();
    ByteView n, e;
    QByteArray oid;
    int kdfHash = 0, kdfWrap = 0;
    if (algorithm == pgp::kRsa) {
        n = in.mpi();
        e = in.mpi();
    } else if (algorithm == pgp::kEcdh) {
        oid = crypto::toByteArray(in.take(in.octet()));
        in.mpi();
        const std::size_t kdfLength = in.octet();
        PgpReader kdf(in.take(kdfLength));
        kdf.octet(); // reserved
        kdfHash = kdf.octet();
        kdfWrap = kdf.octet();
    } else if (algorithm == pgp::kEdDsa) {
        // Signing keys open nothing this reader is asked for.
        return std::nullopt;
    } else {
        return std::nullopt;
    }
    const ByteView publicPart = body.first(in.position());
    const int usage = in.octet();
    SecureBytes clear;
    if (usage == 0) {
        const ByteView rest = in.rest();
        clear = SecureBytes(rest.data(), rest.size());
    } else if (usage == 254 || usage == 255) {
        const int symmetric = in.octet();
        const std::size_t keySize = pgpAesKeySize(symmetric);
        if (keySize == 0) {
            failPgp(QStringLiteral("Unsupported sym algo %1").arg(symmetric));
        }
        const PgpS2k s2k = readS2k(in);
        const ByteView iv = in.take(16);
        const ByteView encrypted = in.rest();
        QByteArray utf8 = passphrase.toUtf8();
        const SecureBytes key = pgpS2kKey(s2k, crypto::view(utf8), keySize);
        wipe(utf8);
        clear = crypto::aesCfbDecrypt(key.span(), iv, encrypted);
    } else {
        return std::nullopt;
    }
    const auto material = checkedKeyMaterial(clear.span(), usage);
    if (!material) {
        return std::nullopt;
    }
    const QByteArray fingerprint = fingerprintOf(publicPart);
    const QByteArray keyId = fingerprint.right(8);
    PgpReader secret(*material);
    if (algorithm == pgp::kRsa) {
        const ByteView d = secret.mpi();
        const ByteView p = secret.mpi();
        const ByteView q = secret.mpi();
        // Filled in place: moving a record into the variant trips a false uninitialised-use
        // warning of gcc 12.
        std::optional<PgpSecretKey> unlocked(std::in_place, std::in_place_type<PgpRsaSecretKey>);
        auto& rsa = std::get<PgpRsaSecretKey>(*unlocked);
        rsa.keyId = keyId;
        rsa.key = std::make_shared<const crypto::RsaPrivateKey>(
            crypto::RsaPrivateKey::fromComponents(n, e, d, p, q));
        rsa.modulusSize = n.size();
        return unlocked;
    }
    const ByteView value = secret.mpi();
    if (value.size() > 32) {
        return std::nullopt;
    }
    auto stored = std::make_shared<SecureBytes>(32);
    std::copy(value.begin(), value.end(), stored->data() + (32 - value.size()));
    std::optional<PgpSecretKey> unlocked(std::in_place, std::in_place_type<PgpEcdhSecretKey>);
    auto& ecdh = std::get<PgpEcdhSecretKey>(*unlocked);
    ecdh.keyId = keyId;
    ecdh.secret = std::move(stored);
    ecdh.curveOid = oid;
    ecdh.kdfHash = kdfHash;
    ecdh.kdfWrapAlgorithm = kdfWrap;
    ecdh.fingerprint = fingerprint;
    return unlocked;
}

} // namespace kelvory
