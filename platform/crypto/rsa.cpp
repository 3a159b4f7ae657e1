#include "platform/crypto/rsa.h"

#include "platform/app_error.h"

#include <openssl/evp.h>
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

void setOaepSha1(EVP_PKEY_CTX* ctx) {
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) != 1) {
        throwCryptoError("RSA-OAEP set-up failed");
    }
}

void requireKey(EVP_PKEY* key) {
    if (!key) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("no RSA key"));
    }
}

} // namespace

RsaPrivateKey RsaPrivateKey::fromPkcs8Der(ByteView der) {
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("RSA key too long"));
    }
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
    RsaPrivateKey out(key);
    if (!EVP_PKEY_is_a(key, "RSA")) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("not an RSA key"));
    }
    return out;
}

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
    if (this != &other) {
        EVP_PKEY_free(m_key);
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

RsaPrivateKey::~RsaPrivateKey() {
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
    requireKey(m_key);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) {
        throwCryptoError("RSA encryption set-up failed");
    }
    setOaepSha1(ctx.get());
    std::size_t len = 0;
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

SecureBytes RsaPrivateKey::toPkcs8Der() const {
    requireKey(m_key);
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(m_key));
    unsigned char* buf = nullptr;
    const int len = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &buf) : -1;
    if (len <= 0) {
        throwCryptoError("RSA key encoding failed");
    }
    SecureBytes out(buf, static_cast<std::size_t>(len));
    OPENSSL_clear_free(buf, static_cast<std::size_t>(len));
    return out;
}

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

} // namespace kelvory::crypto
