#pragma once

#include "platform/crypto/crypto_types.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

namespace kelvory {

// EncString decryption for background workers: plain data in and out, no key store, no log,
// and no exception; everything unreadable comes back absent.

// Absent for an empty text, a type-4 value, a missing or wrong MAC, a ciphertext that is not
// whole blocks and a last plaintext byte outside 1..16; never throws.
std::optional<QByteArray> decryptEncStringInWorker(std::string_view text, crypto::ByteView encKey,
                                                   crypto::ByteView macKey);
// The same as strict UTF-8 text.
std::optional<std::string> decryptStringInWorker(std::string_view text, crypto::ByteView encKey,
                                                 crypto::ByteView macKey);
// The strict UTF-8 text into out, a buffer the caller may reuse (a worker's, per value);
// false, with out wiped, for everything unreadable. Never throws.
bool decryptTextInto(std::string_view text, crypto::ByteView encKey, crypto::ByteView macKey,
                     std::string& out) noexcept;

} // namespace kelvory
