#pragma once

#include "platform/crypto/crypto_types.h"

#include <cstddef>

namespace kelvory::crypto {

// The one cryptographically secure random source of the app (OpenSSL's RAND_bytes, seeded by
// the operating system). Safe to call from any thread.
void secureRandom(std::span<std::uint8_t> out);
QByteArray secureRandomBytes(std::size_t count);
SecureBytes secureRandomKey(std::size_t count);

} // namespace kelvory::crypto
