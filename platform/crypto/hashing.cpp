/*
 * Provides one-shot hashes, HMAC, constant-time comparison, HKDF-Expand and PBKDF2 on top of
 * OpenSSL. Algorithm objects are fetched on first use and kept in function statics for the life of
 * the process. hmacSha256 also reuses a context per thread, which holds key material until the
 * detail functions or the thread's end release it; hmac and the key derivations keep no context
 * between calls.
 */
#include "platform/crypto/hashing.h"

#include "platform/app_error.h"
#include "platform/crypto/thread_state.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace kelvory::crypto {

namespace {

// Throws instead of returning null. When that happens inside a caller's static initialiser, the
// static stays uninitialised and the next call tries the fetch again.
const EVP_MD* fetchedDigest(const char* name) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) {
        throwCryptoError("digest unavailable");
    }
    return md;
}

const EVP_MD* sha1Md() {
    static const EVP_MD* md = fetchedDigest("SHA1");
    return md;
}
const EVP_MD* sha256Md() {
    static const EVP_MD* md = fetchedDigest("SHA256");
    return md;
}
const EVP_MD* sha512Md() {
    static const EVP_MD* md = fetchedDigest("SHA512");
    return md;
}

// The buffer has exactly the digest's size, so the length written to n needs no further use.
QByteArray digest(const EVP_MD* md, ByteView data) {
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n, md, nullptr) !=
        1) {
        throwCryptoError("digest failed");
    }
    return out;
}

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) {
        throwCryptoError("HMAC unavailable");
    }
    return mac;
}

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// One HMAC-SHA256 context per thread, its digest set once; each call only re-keys it. It
// keeps the key of its last use until resetThreadCryptoState() frees it.
thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> t_hmac;

// Builds the calling thread's context on first use, or again after resetThreadHmacContext. The
// pointer stays owned by t_hmac, so callers must not free it or pass it to another thread.
EVP_MAC_CTX* hmacContext() {
    auto& ctx = t_hmac;
    if (!ctx) {
        ctx.reset(EVP_MAC_CTX_new(hmacAlgorithm()));
        char digestName[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                     OSSL_PARAM_construct_end()};
        if (!ctx || EVP_MAC_CTX_set_params(ctx.get(), params) != 1) {
            // Dropping the context before the throw keeps a later call from finding one without
            // its digest set.
            ctx.reset();
            throwCryptoError("HMAC context unavailable");
        }
    }
    return ctx.get();
}

} // namespace

namespace detail {
// Affects the calling thread only; contexts of other threads stay until they reset their own or
// end. The next hmacSha256 on this thread creates a new one.
void resetThreadHmacContext() noexcept {
    t_hmac.reset();
}

int threadHmacContextCount() noexcept {
    return t_hmac ? 1 : 0;
}
} // namespace detail

namespace {

EVP_KDF* kdfAlgorithm(const char* name) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
    if (!kdf) {
        throwCryptoError("KDF unavailable");
    }
    return kdf;
}

struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// Each derivation gets its own context, so threads share only the fetched algorithm. params points
// into the caller's variables, which must stay alive until this returns.
SecureBytes deriveWith(EVP_KDF* kdf, const OSSL_PARAM* params, std::size_t length) {
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
    SecureBytes out(length);
    if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), length, params) != 1) {
        throwCryptoError("key derivation failed");
    }
    return out;
}

// OSSL_PARAM takes non-const pointers even for input it only reads.
void* mutableData(ByteView bytes) {
    // A view of no bytes may have a null pointer; the static byte lets an empty input be passed as
    // a present value of length 0. Its content is not read, because the length given with it is 0.
    static std::uint8_t empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

} // namespace

QByteArray sha1(ByteView data) {
    return digest(sha1Md(), data);
}
QByteArray sha256(ByteView data) {
    return digest(sha256Md(), data);
}
QByteArray sha512(ByteView data) {
    return digest(sha512Md(), data);
}

// Part boundaries leave no trace in the result: the parts "ab", "c" and "a", "bc" give the same
// value. Callers that need to tell such splits apart must put lengths or separators into the
// parts.
Mac256 hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
    EVP_MAC_CTX* ctx = hmacContext();
    // EVP_MAC_init takes a null key as a request to keep the previous one. An empty key therefore
    // needs a real pointer, or the result would depend on the key this thread used last.
    static const std::uint8_t noKey = 0;
    if (EVP_MAC_init(ctx, key.empty() ? &noKey : key.data(), key.size(), nullptr) != 1) {
        throwCryptoError("HMAC init failed");
    }
    for (ByteView part : parts) {
        if (!part.empty() && EVP_MAC_update(ctx, part.data(), part.size()) != 1) {
            throwCryptoError("HMAC failed");
        }
    }
    Mac256 out{};
    std::size_t n = 0;
    if (EVP_MAC_final(ctx, out.data(), &n, out.size()) != 1 || n != out.size()) {
        throwCryptoError("HMAC failed");
    }
    return out;
}

QByteArray hmac(HmacDigest digest, ByteView key, ByteView data) {
    const char* name = digest == HmacDigest::sha1     ? "SHA1"
                       : digest == HmacDigest::sha256 ? "SHA256"
                                                      : "SHA512";
    static const std::uint8_t noKey = 0;
    // Room for the largest digest, 64 bytes; the result is cut below to 20, 32 or 64 bytes
    // according to the digest.
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    std::size_t n = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, name, nullptr, key.empty() ? &noKey : key.data(), key.size(),
                   data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()),
                   static_cast<std::size_t>(out.size()), &n)) {
        throwCryptoError("HMAC failed");
    }
    out.truncate(static_cast<qsizetype>(n));
    return out;
}

bool constantTimeEquals(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    // Two empty views are equal, and the test spares CRYPTO_memcmp pointers that may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Only the expand step runs, so prk must already be uniformly random key material, not a password.
// SHA-256 limits the output to 255 blocks of 32 bytes, 8160 in all; a longer request throws.
SecureBytes hkdfExpandSha256(ByteView prk, ByteView info, std::size_t length) {
    static EVP_KDF* kdf = kdfAlgorithm("HKDF");
    char digestName[] = "SHA256";
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(prk), prk.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size()),
        OSSL_PARAM_construct_end()};
    return deriveWith(kdf, params, length);
}

// Output is made in blocks of 32 bytes and each block runs the full iteration count, so asking for
// 64 bytes takes twice the work of 32.
SecureBytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length) {
    if (iterations == 0) {
        throw AppError(QStringLiteral("crypto_failed"),
                       QStringLiteral("PBKDF2 needs at least one iteration"));
    }
    static EVP_KDF* kdf = kdfAlgorithm("PBKDF2");
    char digestName[] = "SHA256";
    // The parameter is read through a pointer to 64 bits, so the 32-bit count is widened into a
    // variable of its own.
    std::uint64_t iter = iterations;
    // PKCS#5 mode drops the SP 800-132 lower bounds (salt length, iterations): the formats
    // read here fix their own parameters, and callers check iteration counts themselves.
    int pkcs5Mode = 1;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mutableData(password), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5Mode),
        OSSL_PARAM_construct_end()};
    return deriveWith(kdf, params, length);
}

} // namespace kelvory::crypto
