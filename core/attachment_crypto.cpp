/*
 * Encrypts attachment bytes into a self-describing file and turns such a file, or a headerless
 * one, back into plaintext. Both directions first split the key into its AES and HMAC halves.
 * Reading goes through verifiedParts, which cuts the input into iv, MAC and ciphertext and hands
 * them on once the MAC matches; decryption then works on those same parts. Halves and parts are
 * views, not copies, so key and data must stay alive until the call returns.
 */
#include "core/attachment_crypto.h"

#include "core/enc_string.h"
#include "platform/app_error.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"

#include <optional>

namespace kelvory {

namespace {

constexpr std::uint8_t kFormatType = 2;
constexpr std::size_t kPlainIvSize = crypto::kAesBlockSize;
constexpr std::size_t kPlainMacSize = crypto::kSha256Size;

struct KeyHalves {
    crypto::ByteView aes;
    crypto::ByteView mac;
};

// The result points into key, which must outlive it. Bytes past the 64th are ignored.
KeyHalves splitKey(const SecureBytes& key) {
    if (key.size() < kAttachmentKeySize) {
        throw AppError(QStringLiteral("attachment_key_too_short"),
                       QStringLiteral("attachment key of %1 bytes").arg(key.size()));
    }
    return {key.span().subspan(0, 32), key.span().subspan(32, 32)};
}

struct Parts {
    crypto::ByteView iv;
    crypto::ByteView mac;
    crypto::ByteView cipherText;
};

AppError malformed(const char* what) {
    return AppError(QStringLiteral("attachment_malformed"), QString::fromLatin1(what));
}

// Has no bounds check, so the caller makes sure that at + 1 is inside data. The bytes 0, 16 give
// 16, and 1, 0 give 256.
std::size_t bigEndian16(crypto::ByteView data, std::size_t at) {
    return (std::size_t{data[at]} << 8) | data[at + 1];
}

// A guess from the first byte and the size, not proof of the form. The size check also lets
// splitWritten read the iv length without a check of its own.
bool looksWritten(crypto::ByteView data) {
    return !data.empty() && data[0] == kFormatType && data.size() > kAttachmentHeaderSize;
}

Parts splitWritten(crypto::ByteView data) {
    std::size_t at = 1;
    // The check below adds 2 so that the MAC length field after the iv is inside the data too. For
    // 69 bytes and an iv length of 16, it compares 18 with the 66 bytes left.
    const std::size_t ivLength = bigEndian16(data, at);
    at += 2;
    // Each length is checked against what is left before it is used.
    if (ivLength + 2 > data.size() - at) {
        throw malformed("iv length points past the end");
    }
    const crypto::ByteView iv = data.subspan(at, ivLength);
    at += ivLength;
    const std::size_t macLength = bigEndian16(data, at);
    at += 2;
    if (macLength > data.size() - at) {
        throw malformed("MAC length points past the end");
    }
    const crypto::ByteView mac = data.subspan(at, macLength);
    at += macLength;
    return {iv, mac, data.subspan(at)};
}

Parts splitPlain(crypto::ByteView data) {
    if (data.size() < kPlainIvSize + kPlainMacSize) {
        throw malformed("attachment data too short");
    }
    // At exactly 48 bytes the ciphertext is empty. The check above keeps these unsigned
    // subtractions from wrapping around.
    return {data.subspan(0, kPlainIvSize), data.subspan(data.size() - kPlainMacSize),
            data.subspan(kPlainIvSize, data.size() - kPlainIvSize - kPlainMacSize)};
}

bool verifies(const KeyHalves& halves, const Parts& parts) {
    const crypto::Mac256 computed = crypto::hmacSha256(halves.mac, {parts.iv, parts.cipherText});
    return macEquals(computed, parts.mac);
}

AppError macFailed() {
    return AppError(QStringLiteral("attachment_hmac_verification_failed"),
                    QStringLiteral("Attachment HMAC verification failed"));
}

// The parts whose MAC verifies. A file in the plain form whose iv happens to begin with 2 also
// looks like the written form; read only that way, one such file in 256 would never open, so
// the plain reading is tried when the written one does not verify.
Parts verifiedParts(const KeyHalves& halves, crypto::ByteView data) {
    if (!looksWritten(data)) {
        Parts plain = splitPlain(data);
        if (!verifies(halves, plain)) {
            throw macFailed();
        }
        return plain;
    }
    // Keeps the reason the written reading failed, so a bad header length is still reported as
    // attachment_malformed after the plain reading has failed too.
    std::optional<AppError> writtenFailure;
    try {
        Parts written = splitWritten(data);
        if (verifies(halves, written)) {
            return written;
        }
        writtenFailure = macFailed();
    } catch (const AppError& e) {
        writtenFailure = e;
    }
    // The length check in splitPlain passes here: looksWritten required more than 53 bytes, and
    // the plain form needs 48.
    Parts plain = splitPlain(data);
    if (verifies(halves, plain)) {
        return plain;
    }
    throw *writtenFailure;
}

} // namespace

QByteArray encryptAttachmentBytes(const QByteArray& bytes, const SecureBytes& key) {
    const KeyHalves halves = splitKey(key);
    // CBC needs a fresh, unpredictable iv per encryption; a repeated one under the same key would
    // show which files begin with the same blocks.
    const QByteArray iv = crypto::secureRandomBytes(crypto::kAesBlockSize);
    const QByteArray cipherText = crypto::aes256CbcEncrypt(halves.aes, crypto::view(iv), crypto::view(bytes));
    const crypto::Mac256 mac = crypto::hmacSha256(halves.mac, {crypto::view(iv), crypto::view(cipherText)});

    QByteArray out;
    out.reserve(static_cast<qsizetype>(kAttachmentHeaderSize) + cipherText.size());
    out.append(static_cast<char>(kFormatType));
    // Both lengths, 16 and 32, fit in one byte, so the high byte that bigEndian16 reads back is a
    // literal zero.
    out.append('\0').append(static_cast<char>(iv.size()));
    out.append(iv);
    out.append('\0').append(static_cast<char>(mac.size()));
    out.append(reinterpret_cast<const char*>(mac.data()), static_cast<qsizetype>(mac.size()));
    out.append(cipherText);
    return out;
}

QByteArray decryptAttachmentBytes(const QByteArray& data, const SecureBytes& key) {
    const KeyHalves halves = splitKey(key);
    const Parts parts = verifiedParts(halves, crypto::view(data));
    return crypto::aes256CbcDecrypt(halves.aes, parts.iv, parts.cipherText).toByteArray();
}

} // namespace kelvory
