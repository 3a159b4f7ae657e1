/*
 * Seals texts into base64url AES-256-GCM blobs and opens them again under one 32-byte key held in
 * memory. Encryption, whichever method starts it, ends in encryptUtf8InParts, which streams nonce,
 * ciphertext and tag through a base64url writer; decryption ends in decryptNow. The coroutines
 * encryptBlob and decryptBlob only choose where that work runs: short texts on the calling thread,
 * long ones on a worker. Without a key, requireKey stops both directions with an exception.
 */
#include "core/db_crypto.h"

#include "core/enc_string.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/secure_random.h"
#include "platform/crypto/thread_state.h"
#include "platform/worker_job.h"

#include <QtConcurrent>

#include <QCoroFuture>

#include <exception>
#include <utility>

namespace kelvory {

namespace {

// The smallest blob is that of an empty text: 12 bytes of nonce and 16 of tag, 28 in all, with no
// ciphertext between them.
constexpr qsizetype kMinBlobSize = crypto::kGcmNonceSize + crypto::kGcmTagSize;

} // namespace

DbCrypto::DbCrypto(SecureBytes key) {
    setKey(std::move(key));
}

void DbCrypto::setKey(SecureBytes key) {
    // Checked before the move, so a rejected key leaves the previous m_key in place.
    if (key.size() != crypto::kAes256KeySize) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("database key must have 32 bytes"));
    }
    m_key = std::move(key);
}

void DbCrypto::requireKey() const {
    if (m_key.empty()) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("database key not set"));
    }
}

QByteArray DbCrypto::newGcmNonce() const {
    return crypto::secureRandomBytes(crypto::kGcmNonceSize);
}

QString DbCrypto::encryptNow(const QString& plainText) const {
    QByteArray plain = plainText.toUtf8();
    QString blob = encryptUtf8Now(plain);
    wipe(plain);
    return blob;
}

QString DbCrypto::encryptUtf8Now(const QByteArray& utf8) const {
    QString blob;
    blob.reserve(static_cast<qsizetype>(blobLength(static_cast<std::size_t>(utf8.size()))));
    encryptUtf8InParts(utf8, [&](std::string_view part) {
        blob += QLatin1StringView(part.data(), static_cast<qsizetype>(part.size()));
    });
    return blob;
}

// Counts UTF-8 bytes, not characters. A 5-byte text gives 12 + 5 + 16 = 33 bytes, eleven groups of
// three, so 44 characters.
std::size_t DbCrypto::blobLength(std::size_t utf8Bytes) {
    return codec::Base64UrlWriter::encodedSize(crypto::kGcmNonceSize + utf8Bytes + crypto::kGcmTagSize);
}

void DbCrypto::encryptUtf8InParts(QByteArrayView utf8,
                                  const std::function<void(std::string_view)>& write) const {
    requireKey();
    // Parts of 768 KiB: their text is 1 MiB.
    constexpr std::size_t kPartBytes = 768 * 1024;
    // A fresh nonce for each blob: GCM loses its protection when a nonce repeats under the same
    // key.
    const QByteArray nonce = newGcmNonce();
    codec::Base64UrlWriter text(write, kPartBytes / 3 * 4);
    // The nonce goes out first, because decryptNow takes it from the front of the blob.
    text.add(crypto::view(nonce));
    const crypto::ByteView plain(reinterpret_cast<const std::uint8_t*>(utf8.data()),
                                 static_cast<std::size_t>(utf8.size()));
    crypto::aes256GcmEncryptInParts(m_key.span(), crypto::view(nonce), plain, kPartBytes,
                                    [&](crypto::ByteView part) { text.add(part); });
    // Only now is it known that no more bytes follow, so a last group of one or two bytes can be
    // padded.
    text.finish();
}

QString DbCrypto::decryptNow(const QString& blob) const {
    requireKey();
    // Either alphabet, as older writers and other tools produce both.
    QString urlForm = blob;
    urlForm.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    const auto bytes = codec::base64UrlDecode(urlForm, codec::Padding::Optional);
    if (!bytes) {
        throw AppError(QStringLiteral("invalid_base64"), QStringLiteral("Invalid base64 text"));
    }
    // Has to come before the split below, which takes the first 12 bytes without a check of its
    // own.
    if (bytes->size() < kMinBlobSize) {
        throw AppError(QStringLiteral("invalid_encrypted_blob"), QStringLiteral("Invalid encrypted blob"));
    }
    const auto all = crypto::view(*bytes);
    // The second slice keeps the tag at its end: of a 30-byte blob, bytes 0 to 11 are the nonce
    // and 12 to 29 are 2 bytes of ciphertext and the tag.
    const SecureBytes plain = crypto::aes256GcmDecrypt(m_key.span(), all.subspan(0, crypto::kGcmNonceSize),
                                                       all.subspan(crypto::kGcmNonceSize));
    return decodeUtf8Text(plain);
}

namespace {

// Blobs above this size (the cached sync reply of a large vault) are encrypted and decrypted
// on a worker, so the UI thread does not stall on them.
constexpr qsizetype kBackgroundChars = 128 * 1024;

// Runs the job on a worker, freeing the worker's reused cipher contexts when it ends.
template <typename F> QCoro::Task<QString> onWorker(F job) {
    return runOnWorker([job = std::move(job)]() -> QString {
        const crypto::ThreadCryptoScope cryptoScope;
        return job();
    });
}

} // namespace

QCoro::Task<QString> DbCrypto::encryptBlob(QString plainText) const {
    if (plainText.size() < kBackgroundChars) {
        co_return encryptNow(plainText);
    }
    // The object lives as long as the process and its key never changes once set.
    auto job = [this, plainText] { return encryptNow(plainText); };
    co_return co_await onWorker(std::move(job));
}

QCoro::Task<QString> DbCrypto::decryptBlob(QString blob) const {
    // Measured on the base64 text, which is longer than what it holds. An ASCII text of 100,000
    // characters is sealed on the calling thread, but its blob has 133,372 characters and is
    // opened on a worker.
    if (blob.size() < kBackgroundChars) {
        co_return decryptNow(blob);
    }
    auto job = [this, blob] { return decryptNow(blob); };
    co_return co_await onWorker(std::move(job));
}

} // namespace kelvory
