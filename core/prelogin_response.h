#pragma once

#include <optional>

namespace kelvory {

// The server's key-derivation parameters for an account, as its prelogin answer gives them
// and as "kdf_info_json" keeps them. kdf: 0 = PBKDF2-HMAC-SHA256, 1 = Argon2id.
struct PreloginResponse {
    int kdf = 0;
    int kdfIterations = 0;
    std::optional<int> kdfMemory;      // MiB; Argon2id only
    std::optional<int> kdfParallelism; // Argon2id only
};

} // namespace kelvory
