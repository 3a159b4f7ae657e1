#pragma once

#include "platform/crypto/crypto_types.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace kelvory::crypto {

inline constexpr std::size_t kSha256Size = 32;

QByteArray sha1(ByteView data);
QByteArray sha256(ByteView data);
QByteArray sha512(ByteView data);

// HMAC with a digest chosen per call, for callers whose algorithm comes with their data
// (TOTP secrets name SHA-1, SHA-256 or SHA-512). Not for hot paths: use hmacSha256 there.
enum class HmacDigest { sha1, sha256, sha512 };
QByteArray hmac(HmacDigest digest, ByteView key, ByteView data);

// HMAC-SHA256 over the parts in order (as if concatenated), without copying them together.
using Mac256 = std::array<std::uint8_t, kSha256Size>;
Mac256 hmacSha256(ByteView key, std::initializer_list<ByteView> parts);
inline Mac256 hmacSha256(ByteView key, ByteView data) {
    return hmacSha256(key, {data});
}

// Constant-time equality: false at once for different lengths, otherwise the time does not
// depend on where the first difference lies.
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

// HKDF-Expand (RFC 5869 section 2.3) with SHA-256 and the given pseudorandom key.
SecureBytes hkdfExpandSha256(ByteView prk, ByteView info, std::size_t length);

// PBKDF2 (RFC 8018) with HMAC-SHA256.
SecureBytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length);

} // namespace kelvory::crypto
