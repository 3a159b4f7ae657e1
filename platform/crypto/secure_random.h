#pragma once

#include "platform/crypto/crypto_types.h"

#include <cstddef>

namespace kelvory::crypto {

// The one cryptographically secure random source of the app (OpenSSL's RAND_bytes, seeded by
// the operating system). Safe to call from any thread.
void secureRandom(std::span<std::uint8_t> out);
QByteArray secureRandomBytes(std::size_t count);
SecureBytes secureRandomKey(std::size_t count);

// A uniformly drawn integer i with 0 <= i < bound (bound > 0). Draws that would favour the
// low values (the last partial run of 2^32 mod bound) are rejected and drawn again, so no
// value is more likely than another.
std::uint32_t secureRandomBelow(std::uint32_t bound);

} // namespace kelvory::crypto
