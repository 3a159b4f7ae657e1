#pragma once

#include "platform/crypto/crypto_types.h"
#include "platform/secure_bytes.h"

#include <QString>

#include <map>
#include <optional>
#include <string_view>

namespace kelvory {

using OrgKeyMap = std::map<QString, SecureBytes>;

// The two keys of one cipher: views into the given keys, or into its own unwrapped key,
// which the pair then holds (and wipes).
struct CipherKeyPair {
    crypto::ByteView encKey;
    crypto::ByteView macKey;
    SecureBytes ownKey;
};

// The key pair of a cipher of the organisation (absent: none, or one whose key is not held)
// with the item key text (absent or empty: none), for either form of a cipher (its JSON
// object, its record). Throws AppError("cipher_key_undecryptable", "cipher key non
// decifrabile") when the item key does not unwrap to 64 bytes.
CipherKeyPair cipherKeyPairOf(const std::optional<QString>& organizationId,
                              std::optional<std::string_view> itemKey, const SecureBytes& encKey,
                              const SecureBytes& macKey, const OrgKeyMap& orgKeys);

} // namespace kelvory
