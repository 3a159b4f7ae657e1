// EncString texts: the reader, and the decryption behind a MAC check that the harness makes
// pass (it signs the parsed iv and ciphertext with the fixed key), so the block and padding
// handling after the check sees every shape of iv and ciphertext. The background reader
// decrypts the same re-signed text and must agree byte for byte.
#include "core/cipher_batch_decryption.h"
#include "core/enc_string.h"
#include "core/worker_enc_string.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"

using namespace kelvory;

namespace {

QString signedText(const EncString& value, const QByteArray& mac) {
    return QString::number(value.type) + QLatin1Char('.') + codec::base64Encode(value.iv) + QLatin1Char('|') +
           codec::base64Encode(value.data) + QLatin1Char('|') + codec::base64Encode(mac);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const QString text = fuzz::text(data, size);

    std::optional<EncString> parsed;
    try {
        parsed = parseEncString(text);
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("invalid_cipher_string"), "unexpected parse error code",
                    e.code());
    }
    const auto tried = tryParseEncString(text);
    fuzz::check(tried.has_value() == (parsed.has_value() && !text.isEmpty()), "tryParseEncString disagrees");
    if (!parsed || parsed->type == kEncStringRsaType) {
        return 0;
    }

    const QByteArray mac = crypto::toByteArray(
        crypto::hmacSha256(fuzz::fixedMacKey(), {crypto::view(parsed->iv), crypto::view(parsed->data)}));
    EncString value = *parsed;
    value.mac = mac;
    std::optional<QByteArray> foreground;
    try {
        foreground = decryptEncString(value, fuzz::fixedEncKey(), fuzz::fixedMacKey()).toByteArray();
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("crypto_failed"), "unexpected decryption error code",
                    e.code());
    }
    if (foreground) {
        // Valid PKCS#7 padding has one form, so the plaintext encrypts back to the same blocks.
        fuzz::check(crypto::aes256CbcEncrypt(fuzz::fixedEncKey(), crypto::view(value.iv),
                                             crypto::view(*foreground)) == value.data,
                    "decryption accepted a ciphertext it does not encrypt back to", text);
        try {
            const QString plain = decodeUtf8Text(SecureBytes::fromByteArray(*foreground));
            fuzz::check(plain.toUtf8() == *foreground, "decrypted text does not round-trip", plain);
        } catch (const AppError& e) {
            fuzz::check(e.code() == QStringLiteral("invalid_utf8"), "unexpected text error code", e.code());
        }
    }

    {
        const std::string resigned = signedText(value, mac).toStdString();
        const auto background = decryptEncStringInWorker(resigned, fuzz::fixedEncKey(), fuzz::fixedMacKey());
        auto hex = [](const std::optional<QByteArray>& b) {
            return b ? QString::fromLatin1(b->toHex()) : QStringLiteral("(refused)");
        };
        // One padding check serves both readers: they accept and refuse the same texts.
        fuzz::check(background == foreground, "foreground and background decryption disagree",
                    QString::fromStdString(resigned) + QStringLiteral("\nforeground: ") + hex(foreground) +
                        QStringLiteral("\nbackground: ") + hex(background));
    }
    return 0;
}
