/*
 * Opens a KeePass file of format version 3 or 4 with a password. The header is parsed and its
 * costs are bounded first, because the key derivation, cipher and payload layout all depend on it.
 * The password is hashed into a composite key, stretched by the header's derivation function, and
 * mixed with the master seed into the payload key. Each version then checks integrity in its own
 * way, decrypts, unpacks and passes the XML to the parser with the stream that unhides protected
 * values. Damaged or unsupported files end in KdbxError, failures inside OpenSSL calls in a crypto
 * error.
 */
#include "exchange/kdbx/kdbx_reader.h"

#include "exchange/kdbx/kdbx_inner_stream.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/argon2.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/thread_state.h"
#include "platform/inflate.h"
#include "platform/worker_job.h"

#include <QMap>

#include <openssl/evp.h>

#include <array>
#include <cstring>

namespace kelvory::kdbx {

namespace {

// Both are compared after a little-endian read, so a file begins with the bytes 03 D9 A2 9A 67 FB
// 4B B5.
constexpr quint32 kSignature1 = 0x9AA2D903;
constexpr quint32 kSignature2 = 0xB54BFB67;

// The identifiers here and below are the 16 bytes in the order the file stores them, so they
// compare directly with a field's raw value. A function-local static is built on first use, and
// that is thread-safe.
const QByteArray& aesCipherUuid() {
    static const QByteArray id = QByteArray::fromHex("31c1f2e6bf714350be5805216afc5aff");
    return id;
}
const QByteArray& chachaCipherUuid() {
    static const QByteArray id = QByteArray::fromHex("d6038a2b8b6f4cb5a524339a31dbb59a");
    return id;
}
const QByteArray& aesKdfUuid() {
    static const QByteArray id = QByteArray::fromHex("c9d9f39a628a4460bf740d08c18a4fea");
    return id;
}
const QByteArray& aesKdfUuidV4() {
    static const QByteArray id = QByteArray::fromHex("7c02bb8279a74ac0927d114a00648238");
    return id;
}
const QByteArray& argon2dKdfUuid() {
    static const QByteArray id = QByteArray::fromHex("ef636ddf8c29444b91f7a9a403e30a0c");
    return id;
}
const QByteArray& argon2idKdfUuid() {
    static const QByteArray id = QByteArray::fromHex("9e298b1956db4773b23dfc3ec6f0a1e6");
    return id;
}

// Being noreturn lets functions such as variantNumber end in a call to this without a return
// value.
[[noreturn]] void fail(const QString& code, const char* why) {
    throw KdbxError(code, QString::fromLatin1(why));
}

// Little-endian reads over a byte range; running past its end is a damaged file.
class Cursor {
public:
    // The range is borrowed, so the buffer must outlive the cursor and every pointer from take();
    // bytes() hands out its own copy.
    Cursor(const char* data, qsizetype size) : m_data(data), m_size(size) {}
    qsizetype position() const { return m_pos; }
    qsizetype remaining() const { return m_size - m_pos; }
    const char* take(qsizetype n) {
        // Comparing with what remains, instead of adding n to the position, cannot overflow. The
        // negative test catches a 32-bit size that wraps where qsizetype is 32 bits wide.
        if (n < 0 || n > remaining()) {
            fail(kdbx_error::corrupt, "truncated data");
        }
        const char* at = m_data + m_pos;
        m_pos += n;
        return at;
    }
    QByteArray bytes(qsizetype n) { return QByteArray(take(n), n); }
    // Goes from the last byte, the most significant, down to the first: the bytes 34 12 with width
    // 2 give 0x12, then 0x1234. The width may be at most 8.
    std::uint64_t number(int width) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(take(width));
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            v = v << 8 | p[i];
        }
        return v;
    }
    std::uint8_t u8() { return std::uint8_t(number(1)); }
    std::uint16_t u16() { return std::uint16_t(number(2)); }
    std::uint32_t u32() { return std::uint32_t(number(4)); }
    std::uint64_t u64() { return number(8); }

private:
    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// The size must match exactly: a three-byte value for a four-byte number is refused, not padded
// with zeros.
std::uint64_t numberOf(const QByteArray& bytes, int width) {
    if (bytes.size() != width) {
        fail(kdbx_error::corrupt, "header field has the wrong size");
    }
    Cursor c(bytes.constData(), bytes.size());
    return c.number(width);
}

// A version-4 variant dictionary: its entries by key, each with its type byte.
struct Variant {
    std::uint8_t type = 0;
    QByteArray value;
};

QMap<QString, Variant> readVariantDictionary(const QByteArray& bytes) {
    Cursor c(bytes.constData(), bytes.size());
    // Only the high byte, the major format version, has to match: 0x0100 and 0x0101 pass, 0x0200
    // is refused.
    if ((c.u16() >> 8) != 1) {
        fail(kdbx_error::unsupported, "unsupported KDF parameter format");
    }
    QMap<QString, Variant> out;
    for (;;) {
        const std::uint8_t type = c.u8();
        // A zero type byte ends the dictionary and has no key or sizes after it. Without it the
        // loop runs into the cursor's end check and fails as truncated.
        if (type == 0) {
            return out;
        }
        const std::uint32_t keySize = c.u32();
        const QString key = QString::fromUtf8(c.take(qsizetype(keySize)), qsizetype(keySize));
        const std::uint32_t valueSize = c.u32();
        // A repeated key replaces the earlier entry, so the last one counts.
        out.insert(key, {type, c.bytes(qsizetype(valueSize))});
    }
}

// The stored type byte decides which width is demanded, so a count may come as either unsigned
// type. Signed or other types are refused.
std::uint64_t variantNumber(const QMap<QString, Variant>& dict, const char* key, bool required) {
    const auto it = dict.constFind(QString::fromLatin1(key));
    if (it == dict.cend()) {
        if (required) {
            fail(kdbx_error::corrupt, "KDF parameter missing");
        }
        return 0;
    }
    switch (it->type) {
    case 0x04: // UInt32
        return numberOf(it->value, 4);
    case 0x05: // UInt64
        return numberOf(it->value, 8);
    default:
        fail(kdbx_error::corrupt, "KDF parameter has the wrong type");
    }
}

// An absent optional key gives an empty array, but a key that is present with another type fails
// even when it is optional.
QByteArray variantBytes(const QMap<QString, Variant>& dict, const char* key, bool required) {
    const auto it = dict.constFind(QString::fromLatin1(key));
    if (it == dict.cend()) {
        if (required) {
            fail(kdbx_error::corrupt, "KDF parameter missing");
        }
        return {};
    }
    if (it->type != 0x42) {
        fail(kdbx_error::corrupt, "KDF parameter has the wrong type");
    }
    return it->value;
}

void readKdfParameters(KdbxHeader& h, const QByteArray& bytes) {
    const QMap<QString, Variant> dict = readVariantDictionary(bytes);
    const QByteArray uuid = variantBytes(dict, "$UUID", true);
    // Both identifiers lead to the same derivation here, and the Argon2 fields keep their
    // defaults.
    if (uuid == aesKdfUuid() || uuid == aesKdfUuidV4()) {
        h.kdf = KdbxKdf::aes;
        h.aesRounds = variantNumber(dict, "R", true);
        h.kdfSeed = variantBytes(dict, "S", true);
        return;
    }
    if (uuid != argon2dKdfUuid() && uuid != argon2idKdfUuid()) {
        fail(kdbx_error::unsupported, "unsupported key derivation");
    }
    h.kdf = uuid == argon2dKdfUuid() ? KdbxKdf::argon2d : KdbxKdf::argon2id;
    h.kdfSeed = variantBytes(dict, "S", true);
    h.argon2Memory = variantNumber(dict, "M", true);
    h.argon2Iterations = variantNumber(dict, "I", true);
    // Parallelism stays in 64 bits until its range is checked. Narrowed first, 4294967297 would
    // become 1 and slip through.
    const std::uint64_t parallelism = variantNumber(dict, "P", true);
    const std::uint64_t version = variantNumber(dict, "V", true);
    h.argon2Secret = variantBytes(dict, "K", false);
    h.argon2AssociatedData = variantBytes(dict, "A", false);
    if (version != 0x13) {
        fail(kdbx_error::unsupported, "unsupported Argon2 version");
    }
    if (parallelism < 1 || parallelism > KdbxLimits::maxArgon2Parallelism) {
        fail(kdbx_error::kdfUnsafe, "Argon2 parallelism out of range");
    }
    h.argon2Parallelism = std::uint32_t(parallelism);
}

// Refuses parameters that would make the derivation take unbounded memory or time, before
// any of it is spent.
void checkKdfLimits(const KdbxHeader& h) {
    if (h.kdf == KdbxKdf::aes) {
        // aesKdf uses the seed as an AES-256 key and passes only a pointer to OpenSSL, so this
        // check is what guarantees 32 readable bytes.
        if (h.kdfSeed.size() != 32) {
            fail(kdbx_error::corrupt, "AES-KDF seed has the wrong size");
        }
        if (h.aesRounds > KdbxLimits::maxAesRounds) {
            fail(kdbx_error::kdfUnsafe, "AES-KDF rounds out of range");
        }
        return;
    }
    if (h.kdfSeed.size() < 8 || h.kdfSeed.size() > 1024) {
        fail(kdbx_error::corrupt, "Argon2 salt has the wrong size");
    }
    if (h.argon2Iterations < 1 || h.argon2Iterations > KdbxLimits::maxArgon2Iterations) {
        fail(kdbx_error::kdfUnsafe, "Argon2 iterations out of range");
    }
    // The memory is in bytes, while Argon2 needs at least 8 KiB for each lane. With parallelism 2
    // the least is 16384 bytes: 16383 / 1024 gives 15, below 16, and is refused.
    if (h.argon2Memory > KdbxLimits::maxArgon2Memory ||
        h.argon2Memory / 1024 < 8 * std::uint64_t(h.argon2Parallelism)) {
        fail(kdbx_error::kdfUnsafe, "Argon2 memory out of range");
    }
}

// Lowest byte first whatever the machine's own order: 258 becomes 02 01 followed by six zero
// bytes.
QByteArray le64(std::uint64_t v) {
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i) {
        out[i] = char(v >> (8 * i));
    }
    return out;
}

// The first four bytes of the 64-bit form are the low 32 bits, so nothing is lost.
QByteArray le32(std::uint32_t v) {
    return le64(v).left(4);
}

// The output gets its full size at once, so no growing buffer leaves partial copies of the key
// behind.
SecureBytes concatSecure(const QByteArray& a, const SecureBytes& b, const QByteArray& c = {}) {
    SecureBytes out(std::size_t(a.size()) + b.size() + std::size_t(c.size()));
    std::memcpy(out.data(), a.constData(), std::size_t(a.size()));
    std::memcpy(out.data() + a.size(), b.data(), b.size());
    std::memcpy(out.data() + a.size() + b.size(), c.constData(), std::size_t(c.size()));
    return out;
}

SecureBytes secureHash(const QByteArray& digest) {
    QByteArray copy = digest;
    SecureBytes out = SecureBytes::fromByteArray(copy);
    wipe(copy);
    return out;
}

// Encrypts the 32-byte composite key in place, round after round, with the seed as the AES key,
// then hashes the result with SHA-256. ECB treats the key as two independent 16-byte blocks. Zero
// rounds give just the hash of the composite key.
SecureBytes aesKdf(const SecureBytes& compositeKey, const QByteArray& seed, std::uint64_t rounds) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Both free functions accept null, so this also serves when only one of the two objects could
    // be made.
    const auto release = [&] {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    };
    if (!cipher || !ctx ||
        EVP_EncryptInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char*>(seed.constData()), nullptr,
                            nullptr) != 1) {
        release();
        crypto::throwCryptoError("AES-KDF setup failed");
    }
    // The input is exactly two cipher blocks, and each round must give back 32 bytes for the next
    // one, so no padding may be added.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    SecureBytes block = compositeKey.clone();
    for (std::uint64_t i = 0; i < rounds; ++i) {
        if (EVP_Cipher(ctx, block.data(), block.data(), 32) <= 0) {
            release();
            crypto::throwCryptoError("AES-KDF failed");
        }
    }
    release();
    return secureHash(crypto::sha256(block.span()));
}

// ChaCha20 with a 12-byte nonce and the block counter from 0, as the format uses it.
SecureBytes chacha20(const SecureBytes& key, const QByteArray& nonce, const char* data, qsizetype size) {
    // OpenSSL's ChaCha20 takes a 16-byte IV whose first four bytes are the block counter, hence
    // the nonce at offset 4. readKdbxHeader has already required a 12-byte nonce for this cipher.
    std::array<std::uint8_t, 16> iv{};
    std::memcpy(iv.data() + 4, nonce.constData(), 12);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    SecureBytes out{static_cast<std::size_t>(size)};
    int written = 0;
    // The chain stops at the first failure, so a null cipher or context never reaches the
    // initialisation. Both are freed below before the result is judged.
    const bool ok = cipher && ctx && EVP_DecryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) == 1 &&
                    EVP_DecryptUpdate(ctx, out.data(), &written, reinterpret_cast<const unsigned char*>(data),
                                      int(size)) == 1 &&
                    written == int(size);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) {
        crypto::throwCryptoError("ChaCha20 failed");
    }
    return out;
}

// The caller chooses what a failed CBC decryption means. In version 3 it can be the first sign of
// a wrong password; in version 4 the header's MAC has already confirmed the key, so only damage is
// left. ChaCha20 has no padding to check, so a wrong key goes unnoticed here and version 3 finds
// it by the start bytes.
SecureBytes decryptPayload(const KdbxHeader& h, const SecureBytes& key, const char* data, qsizetype size,
                           const QString& badPaddingCode) {
    if (h.cipher == KdbxCipher::chacha20) {
        return chacha20(key, h.encryptionIv, data, size);
    }
    try {
        return crypto::aes256CbcDecrypt(key.span(), crypto::view(h.encryptionIv),
                                        {reinterpret_cast<const std::uint8_t*>(data), std::size_t(size)});
    } catch (const AppError&) {
        throw KdbxError(badPaddingCode, badPaddingCode == kdbx_error::invalidCredentials
                                            ? QStringLiteral("wrong password or damaged file")
                                            : QStringLiteral("encrypted data damaged"));
    }
}

// The XML lies in the unpacked payload from offset on; it is read in place, so the only copy
// of the plain database is the secure buffer, wiped when it goes.
KdbxDatabase finish(const KdbxHeader& h, const SecureBytes& payload, std::size_t offset,
                    KdbxInnerStream& stream, const QByteArray& expectedHeaderHash) {
    const QByteArray xml = QByteArray::fromRawData(reinterpret_cast<const char*>(payload.data()) + offset,
                                                   qsizetype(payload.size() - offset));
    KdbxXmlResult parsed = parseKdbxXml(xml, stream, h.major());
    // Compared only when both hashes exist. Version 4 passes an empty one, as its header was
    // verified before decryption.
    if (!expectedHeaderHash.isEmpty() && parsed.headerHash && *parsed.headerHash != expectedHeaderHash) {
        fail(kdbx_error::corrupt, "header hash mismatch");
    }
    KdbxDatabase db;
    db.version = h.version;
    db.root = std::move(parsed.root);
    return db;
}

// The payload as stored, or gunzipped within the size bound: a small file must not unpack
// into unbounded memory.
SecureBytes unpack(const KdbxHeader& h, const std::uint8_t* data, std::size_t size) {
    if (!h.compressed) {
        if (size > std::size_t(KdbxLimits::maxPayloadSize)) {
            fail(kdbx_error::tooLarge, "database too large");
        }
        return SecureBytes(data, size);
    }
    // Filled in by inflateData on failure, so that exceeding the limit can be told apart from
    // damaged data.
    InflateFailure why = InflateFailure::malformed;
    std::optional<SecureBytes> out =
        inflateData({data, size}, DeflateWrapping::gzip, std::size_t(KdbxLimits::maxPayloadSize), &why);
    if (!out) {
        if (why == InflateFailure::tooLarge) {
            fail(kdbx_error::tooLarge, "database too large when unpacked");
        }
        fail(kdbx_error::corrupt, "compressed data damaged");
    }
    return std::move(*out);
}

KdbxDatabase decryptVersion3(const QByteArray& file, const KdbxHeader& h, const SecureBytes& transformedKey) {
    // The master seed comes before the transformed key; the order is part of the format and
    // swapping them gives another key.
    const SecureBytes key = secureHash(crypto::sha256(concatSecure(h.masterSeed, transformedKey).span()));
    const SecureBytes plain = decryptPayload(h, key, file.constData() + h.headerSize,
                                             file.size() - h.headerSize, kdbx_error::invalidCredentials);
    // The decrypted data begins with a copy of the header's start bytes, which only the right key
    // reproduces. The length is tested first because first(32) needs that many bytes.
    if (plain.size() < 32 ||
        !crypto::constantTimeEquals(plain.span().first(32), crypto::view(h.streamStartBytes))) {
        fail(kdbx_error::invalidCredentials, "wrong password or damaged file");
    }
    // Hashed blocks: index, SHA-256 of the data, size, data; an empty block ends them.
    Cursor c(reinterpret_cast<const char*>(plain.data()) + 32, qsizetype(plain.size()) - 32);
    // The encrypted form's full size is always enough: every block spends 40 bytes on index, hash
    // and size before its data. A single block of 100 data bytes takes 140 here, so the copies
    // below stay in bounds.
    SecureBytes joined(plain.size());
    std::size_t joinedSize = 0;
    for (std::uint32_t index = 0;; ++index) {
        // Indexes must run 0, 1, 2 without a gap, the closing block included, so a missing or
        // moved block is noticed.
        if (c.u32() != index) {
            fail(kdbx_error::corrupt, "block out of order");
        }
        const QByteArray hash = c.bytes(32);
        const std::uint32_t size = c.u32();
        if (size == 0) {
            // The closing block carries 32 zero bytes in place of a hash, not the SHA-256 of empty
            // data.
            if (hash != QByteArray(32, '\0')) {
                fail(kdbx_error::corrupt, "last block damaged");
            }
            break;
        }
        const char* block = c.take(qsizetype(size));
        const crypto::ByteView view{reinterpret_cast<const std::uint8_t*>(block), size};
        if (!crypto::constantTimeEquals(crypto::view(crypto::sha256(view)), crypto::view(hash))) {
            fail(kdbx_error::corrupt, "block hash mismatch");
        }
        std::memcpy(joined.data() + joinedSize, block, size);
        joinedSize += size;
    }
    const SecureBytes xml = unpack(h, joined.data(), joinedSize);
    const auto stream = makeKdbxInnerStream(h.innerRandomStreamId, h.protectedStreamKey);
    // Version 3 keeps the header's hash inside the encrypted XML, so finish can compare it only
    // after parsing. It must cover exactly the bytes that were read as the header, end marker
    // included.
    return finish(h, xml, 0, *stream, crypto::sha256(crypto::view(file.left(h.headerSize))));
}

KdbxDatabase decryptVersion4(const QByteArray& file, const KdbxHeader& h, const SecureBytes& transformedKey) {
    Cursor c(file.constData(), file.size());
    // A view into the file without a copy; the hash and the MAC below must both run over these raw
    // bytes.
    const QByteArray header = QByteArray::fromRawData(c.take(h.headerSize), h.headerSize);
    const QByteArray storedHash = c.bytes(32);
    const QByteArray storedHmac = c.bytes(32);
    // This hash needs no key, so a damaged header is reported as such before the password comes
    // into question.
    if (!crypto::constantTimeEquals(crypto::view(crypto::sha256(crypto::view(header))),
                                    crypto::view(storedHash))) {
        fail(kdbx_error::corrupt, "header hash mismatch");
    }
    // The trailing 01 byte and SHA-512 keep this MAC key material apart from the payload key,
    // which is SHA-256 over the seed and transformed key alone.
    const SecureBytes hmacBase =
        secureHash(crypto::sha512(concatSecure(h.masterSeed, transformedKey, QByteArray(1, '\x01')).span()));
    // Each block has its own 64-byte MAC key: SHA-512 over the index in eight little-endian bytes
    // followed by the 64-byte base. A block moved to another place is therefore checked with the
    // wrong key and fails.
    const auto blockKey = [&hmacBase](std::uint64_t index) {
        SecureBytes input(8 + hmacBase.size());
        const QByteArray prefix = le64(index);
        std::memcpy(input.data(), prefix.constData(), 8);
        std::memcpy(input.data() + 8, hmacBase.data(), hmacBase.size());
        return secureHash(crypto::sha512(input.span()));
    };
    {
        // The header takes the highest 64-bit index, while data blocks count up from 0, so the two
        // do not share a key.
        const SecureBytes headerKey = blockKey(~std::uint64_t(0));
        const crypto::Mac256 mac = crypto::hmacSha256(headerKey.span(), crypto::view(header));
        // The plain hash has already matched, so a mismatch here points to the password first.
        if (!crypto::constantTimeEquals(mac, crypto::view(storedHmac))) {
            fail(kdbx_error::invalidCredentials, "wrong password or damaged file");
        }
    }
    // HMAC blocks: MAC, size, data; every MAC checked before anything is decrypted.
    QByteArray cipherText;
    // What remains also counts 36 bytes of MAC and size for each block, so this is an upper bound
    // and appending needs no reallocation.
    cipherText.reserve(c.remaining());
    for (std::uint64_t index = 0;; ++index) {
        const QByteArray mac = c.bytes(32);
        const std::uint32_t size = c.u32();
        if (size > 0x7fffffffU) {
            fail(kdbx_error::corrupt, "block size out of range");
        }
        const char* block = c.take(qsizetype(size));
        const SecureBytes key = blockKey(index);
        const QByteArray indexBytes = le64(index);
        const QByteArray sizeBytes = le32(size);
        // The MAC covers index, size and data in this order, so a changed size is caught even
        // where the data still fits.
        const crypto::Mac256 expected = crypto::hmacSha256(
            key.span(), {crypto::view(indexBytes),
                         crypto::view(sizeBytes),
                         {reinterpret_cast<const std::uint8_t*>(block), std::size_t(size)}});
        if (!crypto::constantTimeEquals(expected, crypto::view(mac))) {
            fail(kdbx_error::corrupt, "block authentication failed");
        }
        // Tested only after the MAC, so the empty closing block is authenticated too and a file
        // cut off between blocks cannot pass as complete.
        if (size == 0) {
            break;
        }
        cipherText.append(block, qsizetype(size));
    }
    const SecureBytes key = secureHash(crypto::sha256(concatSecure(h.masterSeed, transformedKey).span()));
    const SecureBytes plain =
        decryptPayload(h, key, cipherText.constData(), cipherText.size(), kdbx_error::corrupt);
    // The compression spans the inner header as well as the XML, so unpacking has to come before
    // either is read.
    const SecureBytes inner = unpack(h, plain.data(), plain.size());
    // The inner header: the protected-value stream and the attachments (not read).
    Cursor ic(reinterpret_cast<const char*>(inner.data()), qsizetype(inner.size()));
    // An optional keeps a missing field distinct from a stored id of 0.
    std::optional<std::uint32_t> streamId;
    QByteArray streamKey;
    for (;;) {
        const std::uint8_t id = ic.u8();
        const std::uint32_t size = ic.u32();
        const char* value = ic.take(qsizetype(size));
        if (id == 0) {
            break;
        }
        // Other fields are passed over, since take has already moved beyond their value. If one of
        // these two is repeated, the last counts.
        if (id == 1) {
            streamId = std::uint32_t(numberOf(QByteArray(value, qsizetype(size)), 4));
        } else if (id == 2) {
            streamKey = QByteArray(value, qsizetype(size));
        }
    }
    if (!streamId || streamKey.isEmpty()) {
        fail(kdbx_error::corrupt, "inner header incomplete");
    }
    const auto stream = makeKdbxInnerStream(*streamId, streamKey);
    wipe(streamKey);
    // The cursor now stands just behind the inner header's end marker, where the XML begins.
    return finish(h, inner, std::size_t(ic.position()), *stream, {});
}

} // namespace

// Needs no password. Fields may come in any order, so the checks that relate one field to another
// wait until the end marker has been read.
KdbxHeader readKdbxHeader(const QByteArray& file) {
    if (file.size() > KdbxLimits::maxFileSize) {
        fail(kdbx_error::tooLarge, "file too large");
    }
    // Two signatures and the version take 12 bytes. Checking this first reports a tiny file as no
    // database instead of a truncated one.
    if (file.size() < 12) {
        fail(kdbx_error::notKdbx, "not a KeePass database");
    }
    Cursor c(file.constData(), file.size());
    const std::uint32_t sig1 = c.u32();
    const std::uint32_t sig2 = c.u32();
    if (sig1 != kSignature1 || sig2 != kSignature2) {
        fail(kdbx_error::notKdbx, "not a KeePass database");
    }
    KdbxHeader h;
    h.version = c.u32();
    // The major version is the high half: 0x00040001 is version 4.1. The minor version is not
    // restricted.
    if (h.major() != 3 && h.major() != 4) {
        fail(kdbx_error::unsupportedVersion, "unsupported database version");
    }
    const bool v4 = h.major() == 4;
    std::optional<QByteArray> cipherId;
    bool haveKdf = false;
    for (;;) {
        const std::uint8_t id = c.u8();
        // Version 4 widened the field size from two bytes to four. Reading the wrong width would
        // misplace every later field.
        const std::uint32_t size = v4 ? c.u32() : c.u16();
        // Read before the end test because the end marker may carry a value, which still belongs
        // to the header and its hash.
        const QByteArray value = c.bytes(qsizetype(size));
        if (id == 0) {
            break;
        }
        switch (id) {
        case 2:
            cipherId = value;
            break;
        case 3: {
            const std::uint64_t flags = numberOf(value, 4);
            if (flags > 1) {
                fail(kdbx_error::unsupported, "unsupported compression");
            }
            h.compressed = flags == 1;
            break;
        }
        case 4:
            h.masterSeed = value;
            break;
        case 5:
            // Fields 5 and 6 hold the AES-KDF seed and rounds in version 3; version 4 puts all
            // derivation parameters into field 11.
            if (!v4) {
                h.kdfSeed = value;
                h.kdf = KdbxKdf::aes;
            }
            break;
        case 6:
            if (!v4) {
                h.aesRounds = numberOf(value, 8);
                // Only the rounds mark the derivation as present. A missing seed stays empty and
                // is refused by checkKdfLimits, which wants 32 bytes.
                haveKdf = true;
            }
            break;
        case 7:
            h.encryptionIv = value;
            break;
        case 8:
            h.protectedStreamKey = value;
            break;
        case 9:
            h.streamStartBytes = value;
            break;
        case 10:
            h.innerRandomStreamId = std::uint32_t(numberOf(value, 4));
            break;
        case 11:
            if (v4) {
                readKdfParameters(h, value);
                haveKdf = true;
            }
            break;
        default:
            break; // comments and public custom data
        }
    }
    // The offset just behind the end marker: the encrypted payload starts here in version 3, the
    // stored header hash in version 4.
    h.headerSize = c.position();
    if (!cipherId) {
        fail(kdbx_error::corrupt, "header has no cipher");
    }
    if (*cipherId == aesCipherUuid()) {
        h.cipher = KdbxCipher::aes256;
    } else if (*cipherId == chachaCipherUuid()) {
        h.cipher = KdbxCipher::chacha20;
    } else {
        fail(kdbx_error::unsupported, "unsupported cipher");
    }
    if (!haveKdf || h.masterSeed.size() != 32) {
        fail(kdbx_error::corrupt, "header incomplete");
    }
    // The cipher has to be known first: AES in CBC mode takes a 16-byte IV, ChaCha20 a 12-byte
    // nonce. The decryption code copies or reads by these lengths.
    if (h.encryptionIv.size() != (h.cipher == KdbxCipher::aes256 ? 16 : 12)) {
        fail(kdbx_error::corrupt, "encryption IV has the wrong size");
    }
    // Version 4 needs neither field here, as its MACs replace the start bytes and its inner header
    // holds the stream key.
    if (!v4 && (h.streamStartBytes.size() != 32 || h.protectedStreamKey.isEmpty())) {
        fail(kdbx_error::corrupt, "header incomplete");
    }
    checkKdfLimits(h);
    return h;
}

// The inner hash is the password's own; the outer one is the format's hash over all joined
// credentials, here the password alone. An empty password still gives a 32-byte key.
SecureBytes kdbxCompositeKey(const SecureBytes& passwordUtf8) {
    const SecureBytes once = secureHash(crypto::sha256(passwordUtf8.span()));
    return secureHash(crypto::sha256(once.span()));
}

SecureBytes deriveKdbxKey(const KdbxHeader& header, const SecureBytes& compositeKey) {
    // Repeated although readKdbxHeader has done it, so a header filled in or changed by a caller
    // is bounded too.
    checkKdfLimits(header);
    if (header.kdf == KdbxKdf::aes) {
        return aesKdf(compositeKey, header.kdfSeed, header.aesRounds);
    }
    crypto::Argon2Params params;
    params.variant = header.kdf == KdbxKdf::argon2d ? crypto::Argon2Variant::d : crypto::Argon2Variant::id;
    params.iterations = std::uint32_t(header.argon2Iterations);
    // The file gives bytes and Argon2 takes KiB: 67108864 becomes 65536.
    params.memoryKiB = std::uint32_t(header.argon2Memory / 1024);
    params.parallelism = header.argon2Parallelism;
    params.length = 32;
    // The secret and associated data are empty when the file has none.
    return crypto::argon2Hash(compositeKey.span(), crypto::view(header.kdfSeed), params,
                              crypto::view(header.argon2Secret), crypto::view(header.argon2AssociatedData));
}

// The key must be derived from this same header, as its seed and derivation settings shaped it.
KdbxDatabase decryptKdbx(const QByteArray& file, const KdbxHeader& header,
                         const SecureBytes& transformedKey) {
    return header.major() == 4 ? decryptVersion4(file, header, transformedKey)
                               : decryptVersion3(file, header, transformedKey);
}

// The header must come first, since it supplies the derivation's seed and cost. Parameters out of
// range thus fail before any slow work.
KdbxDatabase openKdbx(const QByteArray& file, const SecureBytes& passwordUtf8) {
    const KdbxHeader header = readKdbxHeader(file);
    const SecureBytes transformed = deriveKdbxKey(header, kdbxCompositeKey(passwordUtf8));
    return decryptKdbx(file, header, transformed);
}

// Not a coroutine: g++ 12 mishandles lambda captures made inside one.
QCoro::Task<std::shared_ptr<const KdbxDatabase>> openKdbxInBackground(QByteArray file,
                                                                      SecureBytes passwordUtf8) {
    // Shared ownership lets copies of the job refer to one buffer instead of duplicating the
    // password.
    auto password = std::make_shared<SecureBytes>(std::move(passwordUtf8));
    auto job = [file = std::move(file), password]() -> std::shared_ptr<const KdbxDatabase> {
        // Declared first so that it outlives every crypto call the job makes.
        const crypto::ThreadCryptoScope scope;
        auto db = std::make_shared<const KdbxDatabase>(openKdbx(file, *password));
        // The password is no longer needed once the database is open, so it goes now and not when
        // the job is destroyed.
        password->clear();
        return db;
    };
    return runOnWorker(std::move(job));
}

} // namespace kelvory::kdbx
