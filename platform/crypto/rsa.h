#pragma once

#include "platform/crypto/crypto_types.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace kelvory::crypto {

// An RSA private key held by OpenSSL (its memory is wiped by OpenSSL when freed). Move-only.
class RsaPrivateKey {
public:
    RsaPrivateKey() noexcept = default;
    // PKCS#8 PrivateKeyInfo in DER. Fails on anything else, and on a key that is not RSA.
    static RsaPrivateKey fromPkcs8Der(ByteView der);
    static RsaPrivateKey generate(int bits);
    // From its numbers as big-endian bytes (modulus, public and private exponents, the two
    // primes), as key formats of other programs hold them; the CRT values are worked out here.
    static RsaPrivateKey fromComponents(ByteView n, ByteView e, ByteView d, ByteView p, ByteView q);

    RsaPrivateKey(const RsaPrivateKey&) = delete;
    RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;
    RsaPrivateKey(RsaPrivateKey&& other) noexcept;
    RsaPrivateKey& operator=(RsaPrivateKey&& other) noexcept;
    ~RsaPrivateKey();

    bool isNull() const noexcept { return m_key == nullptr; }

    // RSA-OAEP with SHA-1 as digest and for MGF1, empty label.
    SecureBytes decryptOaepSha1(ByteView cipherText) const;
    QByteArray encryptOaepSha1(ByteView plainText) const; // with the key's public half
    // EME-PKCS1-v1_5, for formats that still use it; a padding that does not check fails.
    SecureBytes decryptPkcs1v15(ByteView cipherText) const;

    SecureBytes toPkcs8Der() const;
    QByteArray publicKeyDer() const; // SubjectPublicKeyInfo

private:
    explicit RsaPrivateKey(EVP_PKEY* key) noexcept : m_key(key) {}
    EVP_PKEY* m_key = nullptr;
};

// Someone else's RSA public key, read from a SubjectPublicKeyInfo in DER whose algorithm is
// rsaEncryption (RSA-PSS and every other kind are refused), with nothing after it. Move-only.
class RsaPublicKey {
public:
    RsaPublicKey() noexcept = default;
    static RsaPublicKey fromSpkiDer(ByteView der);

    RsaPublicKey(const RsaPublicKey&) = delete;
    RsaPublicKey& operator=(const RsaPublicKey&) = delete;
    RsaPublicKey(RsaPublicKey&& other) noexcept;
    RsaPublicKey& operator=(RsaPublicKey&& other) noexcept;
    ~RsaPublicKey();

    int bits() const;
    // Whether the public exponent is exactly this value.
    bool hasPublicExponent(unsigned long exponent) const;
    // RSA-OAEP with SHA-1 as digest and for MGF1, empty label.
    QByteArray encryptOaepSha1(ByteView plainText) const;

private:
    explicit RsaPublicKey(EVP_PKEY* key) noexcept : m_key(key) {}
    EVP_PKEY* m_key = nullptr;
};

} // namespace kelvory::crypto
