/*
 * Hashes a password with libxcrypt's crypt_r and clears the UTF-8 copy and the work area before
 * returning or reporting a failed hash.
 */
#include "platform/crypto/bcrypt.h"

#include "platform/app_error.h"
#include "platform/crypto/crypto_types.h"
#include "platform/secure_bytes.h"

#include <openssl/crypto.h>

#include <crypt.h>

#include <cstring>
#include <memory>

namespace kelvory::crypto {

QString bcryptHash(const QString& password, const QString& setting) {
    QByteArray utf8 = password.toUtf8();
    // The limit counts encoded bytes, not characters: 36 two-byte letters already fill the 72.
    if (utf8.size() > kBcryptMaxPasswordBytes) {
        wipe(utf8);
        throw AppError(QStringLiteral("bcrypt_password_too_long"),
                       QStringLiteral("the password is longer than 72 UTF-8 bytes"));
    }
    const QByteArray settingBytes = setting.toLatin1();
    // crypt_data is large (about 32 KiB) and holds the password's working state.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_r(utf8.constData(), settingBytes.constData(), data.get());
    QString out;
    // libxcrypt can report failure as a text starting with '*' instead of null, so both are
    // tested.
    const bool ok = result && result[0] != '*' && std::strlen(result) == 60;
    if (ok) {
        // result may point into data, so it is copied before the cleanse below.
        out = QString::fromLatin1(result);
    }
    wipe(utf8);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    if (!ok) {
        throwCryptoError("bcrypt failed");
    }
    return out;
}

} // namespace kelvory::crypto
