// What other programs' formats need beyond the app's own: incremental hashes by kind (MD5, SHA-1,
// RIPEMD-160, SHA-224 to SHA-512), AES-CFB with full-block feedback and RFC 3394 key unwrap
// (128/192/256), X25519, bcrypt "$2y$" through libxcrypt's `crypt_r` (passwords over 72 bytes
// refused, not cut), an RSA key from its numbers and EME-PKCS1-v1_5 decryption.
#pragma once

#include "platform/crypto/crypto_types.h"

#include <cstddef>
#include <memory>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kelvory::crypto {

// The hashes that keys and messages of other programs may name for their own derivations;
// the app's own formats use the fixed functions of hashing.h.
enum class DigestKind { md5, sha1, ripemd160, sha224, sha256, sha384, sha512 };

std::size_t digestSize(DigestKind kind);

// An incremental hash: update any number of times, then finish once. Its state is cleansed
// by OpenSSL when it is freed.
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    Digest& update(ByteView data);
    SecureBytes finish();

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_ctx;
};

} // namespace kelvory::crypto
