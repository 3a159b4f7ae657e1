#include "exchange/openpgp/pgp_message.h"

#include "platform/crypto/aes_modes.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/x25519.h"
#include "platform/inflate.h"

#include <algorithm>
#include <exception>

namespace kelvory {

namespace {

using crypto::ByteView;

constexpr std::size_t kMaxInflatedSize = 16 * 1024 * 1024;
const QByteArray kAnonymousSender = QByteArrayLiteral("Anonymous Sender    ");

// The algorithm octet, the key and its two-octet checksum; none when the checksum (the sum
// of the key's octets) does not match, which is how a wrong recipient key shows itself.
std::optional<PgpMessageKey> checkedMessageKey(ByteView block) {
    if (block.size() < 4) {
        return std::nullopt;
    }
    const ByteView key = block.subspan(1, block.size() - 3);
    std::uint32_t sum = 0;
    for (const std::uint8_t b : key) {
        sum += b;
    }
    const std::uint16_t stored = static_cast<std::uint16_t>((block[block.size() - 2] << 8) | block.back());
    if (static_cast<std::uint16_t>(sum & 0xFFFF) != stored) {
        return std::nullopt;
    }
    return PgpMessageKey{block[0], SecureBytes(key.data(), key.size())};
}

// The literal content of decrypted data: one literal packet, or one compressed packet
// (uncompressed, ZIP or ZLIB) that holds one. Anything else fails naming why, as the packets
// of the message itself do: the data has been checked, so it is no question of the key.
SecureBytes literalContent(ByteView data, bool insideCompressed = false) {
    const auto packets = parsePgpPackets(data);
    if (packets.empty()) {
        failPgp(QStringLiteral("Message holds no literal data"));
    }
    for (const PgpPacket& p : packets) {
        if (p.tag == 2 || p.tag == 4) {
            failPgp(QStringLiteral("Signed messages not supported"));
        }
    }
    if (packets.size() != 1) {
        failPgp(QStringLiteral("Message holds %1 packets where one was expected").arg(packets.size()));
    }
    const PgpPacket& packet = packets.front();
    if (packet.tag == 8) {
        if (insideCompressed) {
            failPgp(QStringLiteral("Nested compression not supported"));
        }
        PgpReader in(packet.body);
        const int algorithm = in.octet();
        const ByteView compressed = in.rest();
        if (algorithm == 0) {
            return literalContent(compressed, true);
        }
        if (algorithm != 1 && algorithm != 2) {
            failPgp(QStringLiteral("Unsupported compression algo %1").arg(algorithm));
        }
        InflateFailure why = InflateFailure::malformed;
        const auto inflated =
            inflateData(compressed, algorithm == 1 ? DeflateWrapping::raw : DeflateWrapping::zlib,
                        kMaxInflatedSize, &why);
        if (!inflated) {
            failPgp(why == InflateFailure::tooLarge ? QStringLiteral("Compressed data too large")
                                                    : QStringLiteral("Compressed data damaged"));
        }
        return literalContent(inflated->span(), true);
    }
    if (packet.tag != 11) {
        failPgp(QStringLiteral("Unexpected packet %1 where literal data was expected").arg(packet.tag));
    }
    PgpReader in(packet.body);
    in.octet();          // format
    in.take(in.octet()); // file name
    in.uint32();         // date
    const ByteView content = in.rest();
    return SecureBytes(content.data(), content.size());
}

bool isAesKey(const PgpMessageKey& key) {
    const std::size_t size = pgpAesKeySize(key.algorithm);
    return size != 0 && size == key.key.size();
}

const PgpEcdhSecretKey* asEcdh(const PgpSecretKey& key) {
    return std::get_if<PgpEcdhSecretKey>(&key);
}

std::optional<PgpMessageKey> ecdhKeyWith(const PgpEcdhSecretKey& key, ByteView ephemeral, ByteView wrapped) {
    if (key.curveOid != pgp::kCurve25519Oid || !key.secret || key.secret->size() != 32) {
        return std::nullopt;
    }
    SecureBytes scalar(32);
    std::reverse_copy(key.secret->data(), key.secret->data() + 32, scalar.data());
    scalar.data()[0] &= 0xF8;
    scalar.data()[31] &= 0x7F;
    scalar.data()[31] |= 0x40;
    const SecureBytes shared = crypto::x25519(scalar.span(), ephemeral);
    const SecureBytes kek = rfc6637Kdf(shared.span(), key);
    const auto block = crypto::aesKeyUnwrap(kek.span(), wrapped);
    if (!block || block->empty()) {
        return std::nullopt;
    }
    const std::size_t fill = block->data()[block->size() - 1];
    if (fill == 0 || fill > 8 || fill > block->size()) {
        return std::nullopt;
    }
    for (std::size_t i = block->size() - fill; i < block->size(); ++i) {
        if (block->data()[i] != fill) {
            return std::nullopt;
        }
    }
    return checkedMessageKey(block->span().first(block->size() - fill));
}

} // namespace

SecureBytes rfc6637Kdf(ByteView sharedSecret, const PgpEcdhSecretKey& key) {
    crypto::DigestKind kind = crypto::DigestKind::sha256;
    switch (key.kdfHash) {
    case 8:
        kind = crypto::DigestKind::sha256;
        break;
    case 9:
        kind = crypto::DigestKind::sha384;
        break;
    case 10:
        kind = crypto::DigestKind::sha512;
        break;
    default:
        failPgp(QStringLiteral("ECDH unsupported KDF hash %1").arg(key.kdfHash));
    }
    const std::size_t kekSize = pgpAesKeySize(key.kdfWrapAlgorithm);
    if (kekSize == 0) {
        failPgp(QStringLiteral("ECDH unsupported key wrap %1").arg(key.kdfWrapAlgorithm));
    }
    QByteArray param;
    param.append(static_cast<char>(key.curveOid.size()));
    param.append(key.curveOid);
    param.append(static_cast<char>(pgp::kEcdh));
    param.append("\x03\x01", 2);
    param.append(static_cast<char>(key.kdfHash));
    param.append(static_cast<char>(key.kdfWrapAlgorithm));
    param.append(kAnonymousSender);
    param.append(key.fingerprint);
    static const std::uint8_t counter[4] = {0, 0, 0, 1};
    crypto::Digest digest(kind);
    digest.update(ByteView(counter, 4)).update(sharedSecret).update(crypto::view(param));
    return digest.finish().mid(0, kekSize);
}

std::optional<PgpMessageKey> rsaMessageKey(ByteView body, const std::vector<PgpSecretKey>& keys) {
    PgpReader in(body);
    if (body.size() < 10 || in.octet() != 3) {
        return std::nullopt;
    }
    const QByteArray keyId = crypto::toByteArray(in.take(8));
    if (in.octet() != pgp::kRsa) {
        return std::nullopt;
    }
    const bool wildcard = keyId == QByteArray(8, '\0');
    std::optional<ByteView> encrypted;
    for (const PgpSecretKey& candidate : keys) {
        const auto* rsa = std::get_if<PgpRsaSecretKey>(&candidate);
        if (!rsa || !rsa->key || (!wildcard && rsa->keyId != keyId)) {
            continue;
        }
        if (!encrypted) {
            PgpReader mpi(body, 10);
            encrypted = mpi.mpi();
        }
        if (encrypted->size() > rsa->modulusSize) {
            continue;
        }
        SecureBytes padded(rsa->modulusSize);
        std::copy(encrypted->begin(), encrypted->end(),
                  padded.data() + (rsa->modulusSize - encrypted->size()));
        try {
            const SecureBytes block = rsa->key->decryptPkcs1v15(padded.span());
            if (block.size() < 2) {
                continue;
            }
            if (auto key = checkedMessageKey(block.span())) {
                return key;
            }
        } catch (const std::exception&) {
            // Not this key's message: the next one may open it.
        }
    }
    return std::nullopt;
}

std::optional<PgpMessageKey> ecdhMessageKey(ByteView body, const std::vector<PgpSecretKey>& keys) {
    ByteView ephemeral, wrapped;
    try {
        PgpReader in(body);
        if (in.octet() != 3) {
            return std::nullopt;
        }
        in.take(8);
        if (in.octet() != pgp::kEcdh) {
            return std::nullopt;
        }
        const ByteView point = in.mpi();
        if (point.size() != 33 || point[0] != 0x40) {
            return std::nullopt;
        }
        ephemeral = point.subspan(1);
        wrapped = in.take(in.octet());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const PgpSecretKey& candidate : keys) {
        const PgpEcdhSecretKey* ecdh = asEcdh(candidate);
        if (!ecdh) {
            continue;
        }
        try {
            if (auto key = ecdhKeyWith(*ecdh, ephemeral, wrapped)) {
                return key;
            }
        } catch (const std::exception&) {
            // A key this message was not made for; the next one may open it.
        }
    }
    return std::nullopt;
}

std::optional<SecureBytes> decryptSeipd(ByteView body, ByteView key) {
    try {
        if (body.empty() || body[0] != 1 || (key.size() != 16 && key.size() != 24 && key.size() != 32)) {
            return std::nullopt;
        }
        static const std::uint8_t zeroIv[16] = {};
        const SecureBytes clear = crypto::aesCfbDecrypt(key, ByteView(zeroIv, 16), body.subspan(1));
        if (clear.size() < 40) {
            return std::nullopt;
        }
        const std::size_t codeAt = clear.size() - 22;
        if (clear.data()[codeAt] != 0xD3 || clear.data()[codeAt + 1] != 0x14) {
            return std::nullopt;
        }
        const QByteArray digest = crypto::sha1(clear.span().first(codeAt + 2));
        if (!crypto::constantTimeEquals(crypto::view(digest), clear.span().last(20))) {
            return std::nullopt;
        }
        return clear.mid(18, codeAt - 18);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<SecureBytes> decryptPgpMessage(ByteView octets, const std::vector<PgpSecretKey>& keys) {
    const auto packets = parsePgpPackets(octets);
    const PgpPacket* data = nullptr;
    for (const PgpPacket& p : packets) {
        if (p.tag == 18) {
            data = &p;
        } else if (p.tag == 9) {
            failPgp(QStringLiteral("Encrypted data without integrity protection not supported"));
        } else if (p.tag == 20) {
            failPgp(QStringLiteral("AEAD encrypted data not supported"));
        }
    }
    if (!data) {
        failPgp(QStringLiteral("Message holds no encrypted data"));
    }
    const auto tagged = [&](int tag) {
        return std::any_of(packets.begin(), packets.end(),
                           [tag](const PgpPacket& p) { return p.tag == tag; });
    };
    if (!tagged(1)) {
        failPgp(tagged(3) ? QStringLiteral("Passphrase-encrypted messages not supported")
                          : QStringLiteral("Message holds no public-key encrypted key"));
    }
    if (data->body.empty() || data->body[0] != 1) {
        failPgp(QStringLiteral("Unsupported encrypted data version %1")
                    .arg(data->body.empty() ? -1 : data->body[0]));
    }
    // A message for several recipients carries one key packet each, and ours need not be
    // the last: each is tried until one opens the data.
    std::optional<int> unsupportedAlgorithm;
    for (const PgpPacket& p : packets) {
        if (p.tag != 1) {
            continue;
        }
        auto messageKey = rsaMessageKey(p.body, keys);
        if (!messageKey) {
            messageKey = ecdhMessageKey(p.body, keys);
        }
        if (!messageKey) {
            continue;
        }
        // Data under another cipher would only fail its check as AES: said as it is.
        if (!isAesKey(*messageKey)) {
            unsupportedAlgorithm = messageKey->algorithm;
            continue;
        }
        if (const auto clear = decryptSeipd(data->body, messageKey->key.span())) {
            return literalContent(clear->span());
        }
    }
    if (unsupportedAlgorithm) {
        failPgp(QStringLiteral("Unsupported sym algo %1").arg(*unsupportedAlgorithm));
    }
    return std::nullopt;
}

} // namespace kelvory
