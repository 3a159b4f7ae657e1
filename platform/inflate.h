#pragma once

#include "platform/secure_bytes.h"

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <span>

namespace kelvory {

enum class DeflateWrapping {
    raw,  // RFC 1951 deflate data alone
    zlib, // RFC 1950: header, deflate data, Adler-32
    gzip, // RFC 1952
};

// Why inflateData gave none.
enum class InflateFailure {
    malformed, // damaged or truncated data
    tooLarge,  // more than maxSize bytes once inflated
};

// Inflates compressed data into a secure buffer (what is compressed is often a key). None
// when the data is malformed, truncated, or would inflate beyond maxSize bytes, so a small
// hostile input cannot exhaust memory; failure, when given, says which.
std::optional<SecureBytes> inflateData(std::span<const std::uint8_t> data, DeflateWrapping wrapping,
                                       std::size_t maxSize, InflateFailure* failure = nullptr);

} // namespace kelvory
