/*
 * Fills a DbCrypto with the key kept in the secret store, or with a fresh random one that is
 * handed to the store first. initDbCrypto wraps this into a shared instance and returns it only
 * after the key is set. The provider's own body just throws, so an instance has to take its place
 * before it is read.
 */
#include "core/db_crypto_init.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"

#include <stdexcept>

namespace kelvory {

namespace {
constexpr std::size_t kDbKeySize = 32;
}

QCoro::Task<> loadOrCreateDbKey(DbCrypto& crypto, const SessionSecrets& storage) {
    const std::optional<QString> stored = co_await storage.readDbEncryptionKeyOrFail();
    if (stored) {
        QString urlForm = *stored;
        urlForm.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
        auto bytes = codec::base64UrlDecode(urlForm, codec::Padding::Optional);
        // Undecodable text and a wrong length end in the same error; decoded bytes are wiped
        // first, as they may still be key material.
        if (!bytes || bytes->size() != static_cast<qsizetype>(kDbKeySize)) {
            if (bytes) {
                wipe(*bytes);
            }
            throw AppError(QStringLiteral("db_key_invalid"),
                           QStringLiteral("the stored database key is not 32 bytes"));
        }
        crypto.setKey(SecureBytes::fromByteArray(*bytes));
        wipe(*bytes);
        co_return;
    }
    SecureBytes key = crypto::secureRandomKey(kDbKeySize);
    QByteArray plain = key.toByteArray();
    // Padded: 32 bytes are ten groups of three and two bytes over, so 44 characters ending in one
    // "=".
    const QString text = codec::base64UrlEncode(plain, true);
    wipe(plain);
    // A failed write is logged by the guard; the key then lives in memory for this run only.
    co_await storage.writeDbEncryptionKey(text);
    crypto.setKey(std::move(key));
}

QCoro::Task<std::shared_ptr<DbCrypto>> initDbCrypto(std::shared_ptr<const SessionSecrets> storage) {
    auto crypto = std::make_shared<DbCrypto>();
    co_await loadOrCreateDbKey(*crypto, *storage);
    co_return crypto;
}

const Provider<DbCrypto> DbCryptoProvider{
    "DbCryptoProvider", [](ProviderContainer&) -> std::shared_ptr<DbCrypto> {
        throw AppError(QStringLiteral("not_initialised"),
                       QStringLiteral("Call initDbCrypto() before runApp()"));
    }};

} // namespace kelvory
