/*
 * Turns cipher strings into EncString and back, and does the AES-256-CBC and HMAC-SHA-256 work
 * that belongs to them. Parsing only splits and decodes; whether a MAC is there and fits is judged
 * in decryptEncString. encryptToEncString writes the form parseEncString reads, and both
 * directions take the MAC over the iv followed by the ciphertext, an order they have to share. The
 * text helpers convert to and from UTF-8 around this.
 */
#include "core/enc_string.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"

namespace kelvory {

namespace {

AppError formatError(const QString& detail) {
    return AppError(QStringLiteral("invalid_cipher_string"), detail);
}

QByteArray decodePart(QStringView part) {
    auto bytes = codec::base64Decode(part);
    if (!bytes) {
        throw formatError(QStringLiteral("Invalid base64 in CipherString"));
    }
    return *bytes;
}

// A sign and decimal digits, as an integer literal is written.
std::optional<int> parseTypePrefix(QStringView prefix) {
    QStringView digits = prefix;
    if (!digits.isEmpty() && (digits[0] == QLatin1Char('+') || digits[0] == QLatin1Char('-'))) {
        digits = digits.mid(1);
    }
    // A sign alone, such as "-", leaves no digits and is refused.
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    // Cannot overflow for parseEncString, which passes at most two characters: the values run from
    // -9 to 99.
    return prefix.toInt();
}

} // namespace

EncString parseEncString(const QString& text) {
    EncString out;
    QStringView rest(text);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    // A dot ends a type prefix only at index 1 or 2. Otherwise type stays 0 and the whole text,
    // with any dot in it, goes on to the parts below.
    if (dot == 1 || dot == 2) {
        const auto type = parseTypePrefix(QStringView(text).left(dot));
        if (!type) {
            throw formatError(QStringLiteral("Invalid CipherString type"));
        }
        out.type = *type;
        rest = QStringView(text).mid(dot + 1);
    }
    // Has to come before the split: an RSA text is a single part and would fail the check for two.
    if (out.type == kEncStringRsaType) {
        out.data = decodePart(rest);
        return out;
    }
    const auto parts = rest.split(QLatin1Char('|'));
    if (parts.size() < 2) {
        throw formatError(QStringLiteral("Invalid CipherString"));
    }
    out.iv = decodePart(parts[0]);
    out.data = decodePart(parts[1]);
    // With two parts mac stays absent, which decryptEncString later refuses; parts after the third
    // are ignored.
    if (parts.size() >= 3) {
        out.mac = decodePart(parts[2]);
    }
    return out;
}

std::optional<EncString> tryParseEncString(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Only an AppError becomes an absent result; other exceptions, such as a failed allocation,
    // pass through.
    try {
        return parseEncString(text);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

bool macEquals(crypto::ByteView computed, crypto::ByteView stored) noexcept {
    return crypto::constantTimeEquals(computed, stored);
}

SecureBytes decryptEncString(const EncString& value, crypto::ByteView encKey, crypto::ByteView macKey) {
    // One error for both cases, so a caller cannot tell a missing MAC from a different one.
    const AppError hmacFailed(QStringLiteral("hmac_verification_failed"),
                              QStringLiteral("HMAC verification failed"));
    // The type is not consulted: an RSA value from parseEncString has no mac and ends here.
    if (!value.mac) {
        throw hmacFailed;
    }
    const auto computed = crypto::hmacSha256(macKey, {crypto::view(value.iv), crypto::view(value.data)});
    if (!macEquals(computed, crypto::view(*value.mac))) {
        throw hmacFailed;
    }
    return crypto::aes256CbcDecrypt(encKey, crypto::view(value.iv), crypto::view(value.data));
}

QString encryptToEncString(crypto::ByteView plainText, const SecureBytes& key) {
    if (key.size() != kUserKeySize) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("invalid key length"));
    }
    const auto encKey = key.span().subspan(0, 32);
    const auto macKey = key.span().subspan(32, 32);
    // A new iv for each call makes equal texts under one key give different ciphertexts.
    const QByteArray iv = crypto::secureRandomBytes(crypto::kAesBlockSize);
    const QByteArray ct = crypto::aes256CbcEncrypt(encKey, crypto::view(iv), plainText);
    const auto mac = crypto::hmacSha256(macKey, {crypto::view(iv), crypto::view(ct)});
    // A 5-byte text fills one 16-byte block, so the parts have 24, 24 and 44 characters; with "2."
    // and two bars that makes 96.
    return QStringLiteral("2.") + codec::base64Encode(iv) + QLatin1Char('|') + codec::base64Encode(ct) +
           QLatin1Char('|') + codec::base64Encode(crypto::toByteArray(mac));
}

QString encryptStringWithKey(const QString& text, const SecureBytes& key) {
    QByteArray utf8 = text.toUtf8();
    QString out = encryptToEncString(crypto::view(utf8), key);
    wipe(utf8);
    return out;
}

QString decodeUtf8Text(const SecureBytes& plain) {
    QByteArray bytes = plain.toByteArray();
    auto text = codec::decodeUtf8(bytes);
    // Wiped before the result is looked at, so the failing path clears the copy too.
    wipe(bytes);
    if (!text) {
        throw AppError(QStringLiteral("invalid_utf8"), QStringLiteral("Invalid UTF-8 in decrypted text"));
    }
    return *text;
}

QString failureText(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        return app->message().isEmpty() ? app->code() : app->message();
    }
    return QString::fromUtf8(e.what());
}

} // namespace kelvory
