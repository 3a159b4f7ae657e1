/*
 * Decrypts AES-CFB data and unwraps RFC 3394 wrapped keys through OpenSSL's EVP interface. Both
 * entry points choose the cipher by key length with cipherFor, set up a fresh context, and run one
 * update and one final call; no key state outlives a call. They report failure differently: CFB
 * throws, while unwrapping returns none for bad wrapped data and throws when the set-up fails.
 */
#include "platform/crypto/aes_modes.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace kelvory::crypto {

namespace {

struct ModeCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, ModeCtxFree>;

// Key lengths 16, 24 and 32 map to positions 0, 1 and 2, so names must list the 128, 192 and
// 256-bit variants in that order. The caller owns the result, which is null when no provider
// offers the cipher.
EVP_CIPHER* cipherFor(ByteView key, const char* const (&names)[3]) {
    const int index = key.size() == 16 ? 0 : key.size() == 24 ? 1 : key.size() == 32 ? 2 : -1;
    if (index < 0) {
        throwCryptoError("AES key of a wrong length");
    }
    return EVP_CIPHER_fetch(nullptr, names[index], nullptr);
}

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

} // namespace

SecureBytes aesCfbDecrypt(ByteView key, ByteView iv, ByteView cipherText) {
    static const char* const names[3] = {"AES-128-CFB", "AES-192-CFB", "AES-256-CFB"};
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(cipherFor(key, names));
    if (!cipher || iv.size() != 16 || cipherText.size() > static_cast<std::size_t>(INT_MAX)) {
        throwCryptoError("AES-CFB set-up failed");
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), nullptr) != 1) {
        throwCryptoError("AES-CFB set-up failed");
    }
    SecureBytes out(cipherText.size());
    int n = 0;
    // Empty input skips the update, so n stays 0 and the final call still runs.
    if (!cipherText.empty() && EVP_DecryptUpdate(ctx.get(), out.data(), &n, cipherText.data(),
                                                 static_cast<int>(cipherText.size())) != 1) {
        throwCryptoError("AES-CFB decryption failed");
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        throwCryptoError("AES-CFB decryption failed");
    }
    return out;
}

std::optional<SecureBytes> aesKeyUnwrap(ByteView kek, ByteView wrapped) {
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0 ||
        wrapped.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    static const char* const names[3] = {"AES-128-WRAP", "AES-192-WRAP", "AES-256-WRAP"};
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(cipherFor(kek, names));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) {
        throwCryptoError("AES key wrap unavailable");
    }
    // EVP treats wrap mode as opt-in, so the flag goes on before the init call.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // A null iv is the standard's default initial value.
    if (EVP_DecryptInit_ex2(ctx.get(), cipher.get(), kek.data(), nullptr, nullptr) != 1) {
        throwCryptoError("AES key wrap set-up failed");
    }
    // Unwrapping removes an 8-byte integrity block, so 24 bytes in give 16 out; the buffer has the
    // input's size and is cut to n + tail at the end.
    SecureBytes out(wrapped.size());
    int n = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, wrapped.data(), static_cast<int>(wrapped.size())) != 1 ||
        n <= 0) {
        return std::nullopt;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        return std::nullopt;
    }
    return out.mid(0, static_cast<std::size_t>(n + tail));
}

} // namespace kelvory::crypto
