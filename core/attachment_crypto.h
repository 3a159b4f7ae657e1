#pragma once

#include "platform/secure_bytes.h"

#include <QByteArray>

#include <cstddef>

namespace kelvory {

// The file form of an attachment on the server, encrypted under the attachment's own
// 64-byte key (AES-256 key in bytes 0..31, HMAC-SHA256 key in bytes 32..63).

inline constexpr std::size_t kAttachmentKeySize = 64;
inline constexpr std::size_t kAttachmentHeaderSize = 53; // type, iv length, iv, MAC length, MAC

// Written form: 2, the iv length (0, 16), a random iv, the MAC length (0, 32), the MAC over
// iv followed by ciphertext, then the AES-256-CBC ciphertext with PKCS#7 padding.
// Throws AppError("attachment_key_too_short") for a key under 64 bytes.
QByteArray encryptAttachmentBytes(const QByteArray& bytes, const SecureBytes& key);

// Reads the written form (data starting with 2 and at least 54 bytes long, lengths taken
// from the header) and the plain form (iv = first 16 bytes, MAC = last 32, ciphertext
// between). The MAC is checked before anything is decrypted. Throws
// AppError("attachment_hmac_verification_failed", "Attachment HMAC verification failed") for
// any change to the file, AppError("attachment_malformed") for lengths that point past the
// end (nothing outside the data is read), "attachment_key_too_short" for a short key.
QByteArray decryptAttachmentBytes(const QByteArray& data, const SecureBytes& key);

} // namespace kelvory
