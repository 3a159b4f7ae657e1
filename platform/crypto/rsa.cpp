/*
 * Loads, builds, generates and exports RSA keys, and encrypts and decrypts with them through
 * OpenSSL. RsaPrivateKey and RsaPublicKey each own one EVP_PKEY, which passes on by move and
 * leaves the source empty. Operations that use the key check for that empty state first, then
 * create a context of their own for the call. Encryption from either class goes through one shared
 * helper, so the OAEP settings match those used for decryption.
 */
#include "platform/crypto/rsa.h"

#include "platform/app_error.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace kelvory::crypto {

namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p8) const { PKCS8_PRIV_KEY_INFO_free(p8); }
};

// Must run after the encrypt or decrypt init, since the padding belongs to the operation begun
// there. The label hash and the MGF1 hash are both set explicitly; a peer using another hash for
// either could not read the result.
void setOaepSha1(EVP_PKEY_CTX* ctx) {
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) != 1) {
        throwCryptoError("RSA-OAEP set-up failed");
    }
}

// Turns use of a moved-from key into an AppError instead of handing OpenSSL a null pointer.
void requireKey(EVP_PKEY* key) {
    if (!key) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("no RSA key"));
    }
}

// OAEP with SHA-1 takes 42 bytes of the modulus length, so a 2048-bit key accepts at most 214
// bytes of plaintext; more makes the encryption throw.
QByteArray oaepSha1Encrypt(EVP_PKEY* key, ByteView plainText) {
    requireKey(key);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) {
        throwCryptoError("RSA encryption set-up failed");
    }
    setOaepSha1(ctx.get());
    std::size_t len = 0;
    // With a null output this only reports the space needed, 256 bytes for a 2048-bit key.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plainText.data(), plainText.size()) != 1) {
        throwCryptoError("RSA encryption failed");
    }
    QByteArray out(static_cast<qsizetype>(len), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, plainText.data(),
                         plainText.size()) != 1) {
        throwCryptoError("RSA encryption failed");
    }
    out.truncate(static_cast<qsizetype>(len));
    return out;
}

} // namespace

RsaPrivateKey RsaPrivateKey::fromPkcs8Der(ByteView der) {
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("RSA key too long"));
    }
    // The decoder advances the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!p8) {
        throwCryptoError("not a PKCS#8 private key");
    }
    EVP_PKEY* key = EVP_PKCS82PKEY(p8.get());
    if (!key) {
        throwCryptoError("unreadable PKCS#8 private key");
    }
    // The key gets its owner before the type check, so the throw below frees it.
    RsaPrivateKey out(key);
    if (!EVP_PKEY_is_a(key, "RSA")) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("not an RSA key"));
    }
    return out;
}

// Takes the numbers as big-endian bytes and derives the CRT values from them: d mod (p-1), d mod
// (q-1) and the inverse of q modulo p. With p = 11, q = 3 and d = 7 these are 7, 1 and 4. The
// coefficient depends on which prime is p, so the order of p and q matters to the values stored.
RsaPrivateKey RsaPrivateKey::fromComponents(ByteView n, ByteView e, ByteView d, ByteView p, ByteView q) {
    struct BnFree {
        void operator()(BIGNUM* b) const { BN_clear_free(b); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnFree>;
    // Reads one number into a BIGNUM that is cleared when freed. Leading zero bytes do not change
    // the value, and an empty view gives 0, which the test below refuses for p and q.
    const auto bn = [](ByteView bytes) {
        Bn b(BN_secure_new());
        if (!b || bytes.size() > static_cast<std::size_t>(INT_MAX) ||
            !BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), b.get())) {
            throwCryptoError("RSA number unreadable");
        }
        return b;
    };
    Bn bnN = bn(n), bnE = bn(e), bnD = bn(d), bnP = bn(p), bnQ = bn(q);
    Bn dp(BN_secure_new()), dq(BN_secure_new()), qinv(BN_secure_new()), pm1(BN_secure_new()),
        qm1(BN_secure_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_secure_new(), &BN_CTX_free);
    // The steps run left to right, and each needs the one before: p-1 and q-1 must exist before d
    // is reduced by them. A prime of 1 fails as a division by zero, and p equal to q fails because
    // no inverse exists.
    if (!dp || !dq || !qinv || !pm1 || !qm1 || !bnCtx || BN_is_zero(bnP.get()) || BN_is_zero(bnQ.get()) ||
        !BN_sub(pm1.get(), bnP.get(), BN_value_one()) || !BN_sub(qm1.get(), bnQ.get(), BN_value_one()) ||
        !BN_mod(dp.get(), bnD.get(), pm1.get(), bnCtx.get()) ||
        !BN_mod(dq.get(), bnD.get(), qm1.get(), bnCtx.get()) ||
        !BN_mod_inverse(qinv.get(), bnQ.get(), bnP.get(), bnCtx.get())) {
        throwCryptoError("RSA numbers inconsistent");
    }
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                        &OSSL_PARAM_BLD_free);
    // The builder keeps references to these numbers and copies their values only in
    // OSSL_PARAM_BLD_to_param, so the BIGNUMs must live until then.
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bnN.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bnE.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bnD.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bnP.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bnQ.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get())) {
        throwCryptoError("RSA key set-up failed");
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                   &OSSL_PARAM_free);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // key starts as null so that OpenSSL allocates it; the key pair selection imports the private
    // numbers along with the public ones.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1 || !key) {
        throwCryptoError("RSA key set-up failed");
    }
    return RsaPrivateKey(key);
}

// Uses OpenSSL's default public exponent, 65537. The search for primes takes noticeable time at
// larger sizes and blocks the caller.
RsaPrivateKey RsaPrivateKey::generate(int bits) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!key) {
        throwCryptoError("RSA key generation failed");
    }
    return RsaPrivateKey(key);
}

RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&& other) noexcept : m_key(other.m_key) {
    other.m_key = nullptr;
}

RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&& other) noexcept {
    // Without this test, assigning a key to itself would free it and leave the object empty.
    if (this != &other) {
        EVP_PKEY_free(m_key);
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

RsaPrivateKey::~RsaPrivateKey() {
    // A moved-from object holds null, which EVP_PKEY_free accepts.
    EVP_PKEY_free(m_key);
}

SecureBytes RsaPrivateKey::decryptOaepSha1(ByteView cipherText) const {
    requireKey(m_key);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) {
        throwCryptoError("RSA decryption set-up failed");
    }
    setOaepSha1(ctx.get());
    std::size_t len = 0;
    // The first call gives an upper bound for the plaintext and the second sets len to its real
    // length, so the result is cut to len at the end.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipherText.data(), cipherText.size()) != 1) {
        throwCryptoError("RSA decryption failed");
    }
    SecureBytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cipherText.data(), cipherText.size()) != 1) {
        throwCryptoError("RSA decryption failed");
    }
    return out.mid(0, len);
}

QByteArray RsaPrivateKey::encryptOaepSha1(ByteView plainText) const {
    return oaepSha1Encrypt(m_key, plainText);
}

// Produces the unencrypted PKCS#8 form that fromPkcs8Der reads, so the bytes are as secret as the
// key itself.
SecureBytes RsaPrivateKey::toPkcs8Der() const {
    requireKey(m_key);
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(m_key));
    unsigned char* buf = nullptr;
    // With buf null the encoder allocates the output itself. A failed conversion becomes -1 and
    // joins the encoder's own errors in the check below.
    const int len = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &buf) : -1;
    if (len <= 0) {
        throwCryptoError("RSA key encoding failed");
    }
    SecureBytes out(buf, static_cast<std::size_t>(len));
    // OpenSSL's buffer holds the private key in plain form, so it is cleared as well as freed once
    // copied.
    OPENSSL_clear_free(buf, static_cast<std::size_t>(len));
    return out;
}

// Writes a SubjectPublicKeyInfo, the form that RsaPublicKey::fromSpkiDer takes. The content is
// public, so a plain free is enough for the buffer.
QByteArray RsaPrivateKey::publicKeyDer() const {
    requireKey(m_key);
    unsigned char* buf = nullptr;
    const int len = i2d_PUBKEY(m_key, &buf);
    if (len <= 0) {
        throwCryptoError("RSA public key encoding failed");
    }
    QByteArray out(reinterpret_cast<const char*>(buf), len);
    OPENSSL_free(buf);
    return out;
}

RsaPublicKey RsaPublicKey::fromSpkiDer(ByteView der) {
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("not an RSA public key"));
    }
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (!key) {
        throwCryptoError("not a SubjectPublicKeyInfo");
    }
    // Ownership is taken before the remaining checks, so either throw below releases the key.
    RsaPublicKey out(key);
    // The decoder leaves p just past what it read. A 294-byte key followed by one more byte stops
    // at 294 of 295 and is refused, so the whole input must be the key.
    if (p != der.data() + der.size()) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("bytes after the public key"));
    }
    // The base id tells rsaEncryption (EVP_PKEY_RSA) from RSA-PSS, which EVP_PKEY_is_a would let by.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("not an rsaEncryption key"));
    }
    return out;
}

RsaPublicKey::RsaPublicKey(RsaPublicKey&& other) noexcept : m_key(other.m_key) {
    other.m_key = nullptr;
}

RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(m_key);
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

RsaPublicKey::~RsaPublicKey() {
    EVP_PKEY_free(m_key);
}

int RsaPublicKey::bits() const {
    requireKey(m_key);
    return EVP_PKEY_get_bits(m_key);
}

// Compares the key's e with a small number such as 65537. An exponent that cannot be read counts
// as different and does not throw.
bool RsaPublicKey::hasPublicExponent(unsigned long exponent) const {
    requireKey(m_key);
    // Null asks OpenSSL to allocate the number, which makes this method responsible for freeing
    // it.
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_E, &e) != 1 || !e) {
        return false;
    }
    const bool same = BN_is_word(e, exponent) == 1;
    BN_free(e);
    return same;
}

QByteArray RsaPublicKey::encryptOaepSha1(ByteView plainText) const {
    return oaepSha1Encrypt(m_key, plainText);
}

// Works like decryptOaepSha1 but with the older padding, which needs no hash settings. That
// padding takes at least 11 bytes, so a 2048-bit key yields at most 245 bytes of plaintext.
SecureBytes RsaPrivateKey::decryptPkcs1v15(ByteView cipherText) const {
    requireKey(m_key);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        throwCryptoError("RSA decryption set-up failed");
    }
    std::size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipherText.data(), cipherText.size()) != 1) {
        throwCryptoError("RSA decryption failed");
    }
    SecureBytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cipherText.data(), cipherText.size()) != 1) {
        throwCryptoError("RSA decryption failed");
    }
    return out.mid(0, len);
}

} // namespace kelvory::crypto
