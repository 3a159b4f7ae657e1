#pragma once

#include "platform/secure_bytes.h"

#include <QByteArray>

#include <cstdint>
#include <span>

namespace kelvory::crypto {

// Read-only bytes handed to a primitive: a QByteArray, a SecureBytes or a slice of either.
using ByteView = std::span<const std::uint8_t>;

inline ByteView view(const QByteArray& bytes) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}
inline ByteView view(const SecureBytes& bytes) noexcept {
    return bytes.span();
}

inline QByteArray toByteArray(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Every primitive reports a failure as an AppError with the code "crypto_failed" and
// OpenSSL's own reason (or ours) as the message; nothing secret goes into it.
[[noreturn]] void throwCryptoError(const char* what);

} // namespace kelvory::crypto
