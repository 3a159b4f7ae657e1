/*
 * Computes a Diffie-Hellman shared secret through OpenSSL's EVP layer. Both raw keys are wrapped
 * in EVP objects, a context made from the own key takes the peer's, and the derived bytes are
 * returned. The smart pointers release the OpenSSL objects also when a step throws.
 */
#include "platform/crypto/x25519.h"

#include <openssl/evp.h>

#include <memory>

namespace kelvory::crypto {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X25519CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

} // namespace

SecureBytes x25519(ByteView scalar, ByteView peerPublic) {
    if (scalar.size() != 32 || peerPublic.size() != 32) {
        throwCryptoError("X25519 input of a wrong length");
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> own(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    if (!own || !peer) {
        throwCryptoError("X25519 key set-up failed");
    }
    std::unique_ptr<EVP_PKEY_CTX, X25519CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    // Goes in as the buffer's capacity and comes back as the number of bytes written, so it is
    // tested again after the derivation.
    std::size_t len = 32;
    SecureBytes shared(32);
    // OpenSSL refuses an all-zero shared secret itself.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32) {
        throwCryptoError("X25519 failed");
    }
    return shared;
}

} // namespace kelvory::crypto
