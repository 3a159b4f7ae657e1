#pragma once

#include "platform/crypto/crypto_types.h"

namespace kelvory::crypto {

// X25519 (RFC 7748) of a 32-byte scalar in its native little-endian form and a 32-byte
// public u-coordinate. Fails on inputs of other lengths and on an all-zero result (a public
// value of small order).
SecureBytes x25519(ByteView scalar, ByteView peerPublic);

} // namespace kelvory::crypto
