#include "core/db_crypto.h"

#include "core/enc_string.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/secure_random.h"

namespace kelvory {

namespace {

constexpr qsizetype kMinBlobSize = crypto::kGcmNonceSize + crypto::kGcmTagSize;

} // namespace

DbCrypto::DbCrypto(SecureBytes key) {
    setKey(std::move(key));
}

void DbCrypto::setKey(SecureBytes key) {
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
    requireKey();
    const QByteArray nonce = newGcmNonce();
    QByteArray plain = plainText.toUtf8();
    const QByteArray sealed =
        crypto::aes256GcmEncrypt(m_key.span(), crypto::view(nonce), crypto::view(plain));
    wipe(plain);
    return codec::base64UrlEncode(nonce + sealed, true);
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
    if (bytes->size() < kMinBlobSize) {
        throw AppError(QStringLiteral("invalid_encrypted_blob"), QStringLiteral("Invalid encrypted blob"));
    }
    const auto all = crypto::view(*bytes);
    const SecureBytes plain = crypto::aes256GcmDecrypt(m_key.span(), all.subspan(0, crypto::kGcmNonceSize),
                                                       all.subspan(crypto::kGcmNonceSize));
    return decodeUtf8Text(plain);
}

QCoro::Task<QString> DbCrypto::encryptBlob(QString plainText) const {
    co_return encryptNow(plainText);
}

QCoro::Task<QString> DbCrypto::decryptBlob(QString blob) const {
    co_return decryptNow(blob);
}

} // namespace kelvory
