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

    RsaPrivateKey(const RsaPrivateKey&) = delete;
    RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;
    RsaPrivateKey(RsaPrivateKey&& other) noexcept;
    RsaPrivateKey& operator=(RsaPrivateKey&& other) noexcept;
    ~RsaPrivateKey();

    bool isNull() const noexcept { return m_key == nullptr; }

    // RSA-OAEP with SHA-1 as digest and for MGF1, empty label.
    SecureBytes decryptOaepSha1(ByteView cipherText) const;
    QByteArray encryptOaepSha1(ByteView plainText) const; // with the key's public half

    SecureBytes toPkcs8Der() const;
    QByteArray publicKeyDer() const; // SubjectPublicKeyInfo

private:
    explicit RsaPrivateKey(EVP_PKEY* key) noexcept : m_key(key) {}
    EVP_PKEY* m_key = nullptr;
};

} // namespace kelvory::crypto
