#pragma once

#include "platform/crypto/crypto_types.h"

#include <optional>

namespace kelvory::crypto {

// AES in CFB mode with full 16-byte feedback and no resynchronisation, for key lengths of
// 16, 24 or 32 bytes and a 16-byte iv. Any data length; the result is as long as the input.
SecureBytes aesCfbDecrypt(ByteView key, ByteView iv, ByteView cipherText);

// RFC 3394 key unwrap with the default initial value A6A6A6A6A6A6A6A6, under a key-wrap key
// of 16, 24 or 32 bytes. None for input shorter than 24 bytes or not a multiple of 8, and
// when the integrity value does not match.
std::optional<SecureBytes> aesKeyUnwrap(ByteView kek, ByteView wrapped);

} // namespace kelvory::crypto
