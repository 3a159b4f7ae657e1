#pragma once

#include "platform/crypto/crypto_types.h"

#include <cstddef>

namespace kelvory::crypto {

enum class Argon2Variant { d, id };

struct Argon2Params {
    Argon2Variant variant = Argon2Variant::id;
    std::uint32_t iterations = 3;
    std::uint32_t memoryKiB = 65536;
    std::uint32_t parallelism = 4; // lanes, each computed on its own thread
    std::size_t length = 32;
};

// Argon2 (RFC 9106, version 0x13) through libargon2 with as many threads as lanes. The
// secret and associated data are optional inputs of the algorithm (KDBX uses them).
// Runs for as long as the parameters ask: call it off the UI thread.
SecureBytes argon2Hash(ByteView password, ByteView salt, const Argon2Params& params, ByteView secret = {},
                       ByteView associatedData = {});

} // namespace kelvory::crypto
