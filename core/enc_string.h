#pragma once

#include "platform/crypto/crypto_types.h"
#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace kelvory {

// The server's encrypted text: "<type>.<iv>|<ciphertext>|<mac>" in standard base64. Type 4
// is one RSA-OAEP block with neither iv nor MAC.
struct EncString {
    int type = 0;
    QByteArray iv;
    QByteArray data;
    std::optional<QByteArray> mac;
};

inline constexpr int kEncStringRsaType = 4;
inline constexpr std::size_t kUserKeySize = 64; // encryption key (0..31) then MAC key (32..63)

// Throws AppError("invalid_cipher_string") with "Invalid CipherString" for fewer than two
// "|" parts, and with its own detail for a non-integer type prefix or invalid base64.
EncString parseEncString(const QString& text);
// Absent for the empty text and wherever parseEncString fails.
std::optional<EncString> tryParseEncString(const QString& text);

// Constant-time; false at once when the lengths differ.
bool macEquals(crypto::ByteView computed, crypto::ByteView stored) noexcept;

// Verifies the MAC before anything is decrypted: a missing or different MAC throws
// AppError("hmac_verification_failed", "HMAC verification failed"); bad keys, block counts or
// padding throw the primitives' "crypto_failed".
SecureBytes decryptEncString(const EncString& value, crypto::ByteView encKey, crypto::ByteView macKey);

// The type-2 text of the bytes under a 64-byte key, with a fresh random iv.
QString encryptToEncString(crypto::ByteView plainText, const SecureBytes& key);
QString encryptStringWithKey(const QString& text, const SecureBytes& key);

// Decrypted bytes as strict UTF-8 text; throws AppError("invalid_utf8") otherwise. The
// temporary plain copy is wiped.
QString decodeUtf8Text(const SecureBytes& plain);

// The text a log line shows for a failure: an AppError's message (its code when it has
// none), any other exception's what().
QString failureText(const std::exception& e);

} // namespace kelvory
