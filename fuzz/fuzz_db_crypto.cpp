// Database blobs: any text given to the reader, and blobs sealed by the harness from the
// input (so the text and alphabet handling after the tag check see every plaintext), in
// either base64 alphabet, padded or not. Every text also goes through a written blob.
#include "core/db_crypto.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"

using namespace kelvory;

namespace {

const DbCrypto& store() {
    static const DbCrypto db(SecureBytes::fromByteArray(fuzz::fixedKey().toByteArray().left(32)));
    return db;
}

std::optional<QString> decrypt(const QString& blob) {
    try {
        return fuzz::runNow(store().decryptBlob(blob));
    } catch (const AppError& e) {
        const QString code = e.code();
        fuzz::check(
            code == QStringLiteral("invalid_base64") || code == QStringLiteral("invalid_encrypted_blob") ||
                code == QStringLiteral("authentication_failed") || code == QStringLiteral("invalid_utf8"),
            "unexpected blob error code", code);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const QString text = fuzz::text(data, size);
    (void)decrypt(text);

    if (size > 0) {
        const QByteArray plain = fuzz::bytes(data + 1, size - 1);
        const QByteArray nonce = crypto::sha256(crypto::view(plain)).left(12);
        const QByteArray sealed = nonce + crypto::aes256GcmEncrypt(fuzz::fixedKey().span().subspan(0, 32),
                                                                   crypto::view(nonce), crypto::view(plain));
        const bool padded = (data[0] & 1) != 0;
        QString blob =
            (data[0] & 2) != 0 ? codec::base64UrlEncode(sealed, padded) : codec::base64Encode(sealed);
        if (!padded) {
            while (blob.endsWith(QLatin1Char('='))) {
                blob.chop(1);
            }
        }
        const auto read = decrypt(blob);
        fuzz::check(read == codec::decodeUtf8(plain), "a sealed blob reads as other text", blob);
    }

    fuzz::check(decrypt(fuzz::runNow(store().encryptBlob(text))) == text,
                "a written blob does not read back");
    return 0;
}
