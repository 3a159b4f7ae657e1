#include "tools/ssh_key_generator.h"

#include "platform/codecs.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"
#include "platform/worker_job.h"
#include "tools/control_characters.h"
#include "tools/ssh_wire_buffer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace kelvory {

namespace {

constexpr char kRsaName[] = "ssh-rsa";
constexpr char kEd25519Name[] = "ssh-ed25519";
constexpr char kEcdsaName[] = "ecdsa-sha2-nistp256";
constexpr char kCurveName[] = "nistp256";
constexpr int kRsaBits = 4096;
constexpr int kBase64LineLength = 70;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};

crypto::ByteView textBytes(const char* text) {
    return {reinterpret_cast<const std::uint8_t*>(text), std::char_traits<char>::length(text)};
}

// A big-number parameter of the key as big-endian bytes, in memory that is wiped after use.
SecureBytes bigNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || !raw) {
        crypto::throwCryptoError("key parameter unavailable");
    }
    std::unique_ptr<BIGNUM, BnClearFree> bn(raw);
    SecureBytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

Pkey generate(const char* algorithm, const OSSL_PARAM* params) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        (params && EVP_PKEY_CTX_set_params(ctx.get(), params) != 1) ||
        EVP_PKEY_generate(ctx.get(), &key) != 1) {
        crypto::throwCryptoError("key generation failed");
    }
    return Pkey(key);
}

SshKeyPair finish(const char* typeName, const QString& comment, crypto::ByteView privateSection,
                  const QByteArray& publicBlob) {
    const QString cleanComment = sanitizeSshKeyComment(comment);
    SshKeyPair pair;
    pair.publicKey = QString::fromLatin1(typeName) + u' ' + codec::base64Encode(publicBlob);
    if (!cleanComment.isEmpty()) {
        pair.publicKey += u' ' + cleanComment;
    }
    pair.privateKey = encodeOpenSshPrivateKey(cleanComment, privateSection, crypto::view(publicBlob));
    pair.fingerprint = sshKeyFingerprint(crypto::view(publicBlob));
    return pair;
}

// The 65-byte uncompressed point 0x04 ‖ X ‖ Y of an EC key.
QByteArray ecPoint(const EVP_PKEY* key) {
    return QByteArray(1, '\x04') + bigIntToFixed32(bigNumber(key, OSSL_PKEY_PARAM_EC_PUB_X).span()) +
           bigIntToFixed32(bigNumber(key, OSSL_PKEY_PARAM_EC_PUB_Y).span());
}

} // namespace

QString sshKeyTypeText(SshKeyType type) {
    switch (type) {
    case SshKeyType::rsa:
        return QStringLiteral("SshKeyType.rsa");
    case SshKeyType::ed25519:
        return QStringLiteral("SshKeyType.ed25519");
    case SshKeyType::ecdsa:
        break;
    }
    return QStringLiteral("SshKeyType.ecdsa");
}

QString sanitizeSshKeyComment(const QString& comment) {
    QString out = comment;
    for (QChar& c : out) {
        if (isControlOrLineBreak(c)) {
            c = u' ';
        }
    }
    return out;
}

QByteArray rsaPublicKeyBlob(const EVP_PKEY* key) {
    SshWireBuffer blob;
    blob.writeString(textBytes(kRsaName));
    blob.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_E).span());
    blob.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_N).span());
    return blob.toByteArray();
}

SecureBytes rsaPrivateKeySection(const EVP_PKEY* key) {
    SshWireBuffer section;
    section.writeString(textBytes(kRsaName));
    section.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_N).span());
    section.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_E).span());
    section.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_D).span());
    // OpenSSL's first CRT coefficient is q^-1 mod p, which is OpenSSH's iqmp.
    section.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1).span());
    section.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1).span());
    section.writeMpint(bigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2).span());
    return section.toBytes();
}

SshKeyPair generateRsaSshKey(const QString& comment) {
    unsigned int bits = kRsaBits;
    unsigned int primes = 2;
    unsigned int exponent = 65537;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
                                 OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_PRIMES, &primes),
                                 OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
                                 OSSL_PARAM_construct_end()};
    const Pkey key = generate("RSA", params);
    const SecureBytes section = rsaPrivateKeySection(key.get());
    return finish(kRsaName, comment, section.span(), rsaPublicKeyBlob(key.get()));
}

SshKeyPair generateEd25519SshKey(const QString& comment) {
    const Pkey key = generate("ED25519", nullptr);
    QByteArray publicKey(32, Qt::Uninitialized);
    SecureBytes seed(32);
    std::size_t publicLength = 32;
    std::size_t seedLength = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()),
                                    &publicLength) != 1 ||
        EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &seedLength) != 1 || publicLength != 32 ||
        seedLength != 32) {
        crypto::throwCryptoError("Ed25519 key unavailable");
    }
    SshWireBuffer blob;
    blob.writeString(textBytes(kEd25519Name));
    blob.writeString(publicKey);

    SshWireBuffer secretHalf; // seed ‖ public key, as OpenSSH keeps it
    secretHalf.writeRaw(seed.span());
    secretHalf.writeRaw(crypto::view(publicKey));
    SshWireBuffer section;
    section.writeString(textBytes(kEd25519Name));
    section.writeString(publicKey);
    section.writeString(secretHalf.bytes());
    return finish(kEd25519Name, comment, section.bytes(), blob.toByteArray());
}

SshKeyPair generateEcdsaSshKey(const QString& comment) {
    char group[] = "P-256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                 OSSL_PARAM_construct_end()};
    const Pkey key = generate("EC", params);
    const QByteArray point = ecPoint(key.get());
    SshWireBuffer blob;
    blob.writeString(textBytes(kEcdsaName));
    blob.writeString(textBytes(kCurveName));
    blob.writeString(point);

    SshWireBuffer section;
    section.writeString(textBytes(kEcdsaName));
    section.writeString(textBytes(kCurveName));
    section.writeString(point);
    section.writeMpint(bigNumber(key.get(), OSSL_PKEY_PARAM_PRIV_KEY).span());
    return finish(kEcdsaName, comment, section.bytes(), blob.toByteArray());
}

QCoro::Task<SshKeyPair> generateSshKey(QString comment, SshKeyType type) {
    // Not a coroutine itself: the worker's exception comes back as it was thrown, and nothing
    // is awaited inside a co_return, which g++ 12 mishandles.
    return runOnWorker([comment = std::move(comment), type] {
        switch (type) {
        case SshKeyType::rsa:
            return generateRsaSshKey(comment);
        case SshKeyType::ed25519:
            return generateEd25519SshKey(comment);
        case SshKeyType::ecdsa:
            break;
        }
        return generateEcdsaSshKey(comment);
    });
}

QString encodeOpenSshPrivateKey(const QString& comment, crypto::ByteView privateSection,
                                crypto::ByteView publicBlob) {
    const std::uint32_t check = crypto::secureRandomBelow(0xFFFFFFFFu);
    SshWireBuffer inner;
    inner.writeUint32(check);
    inner.writeUint32(check);
    inner.writeRaw(privateSection);
    inner.writeString(comment.toUtf8());
    for (std::uint8_t k = 1; inner.length() % 8 != 0; ++k) {
        inner.writeRaw({&k, 1});
    }

    SshWireBuffer outer;
    outer.writeRaw({reinterpret_cast<const std::uint8_t*>("openssh-key-v1"), 15}); // with its zero byte
    outer.writeString(textBytes("none"));
    outer.writeString(textBytes("none"));
    outer.writeString(crypto::ByteView{});
    outer.writeUint32(1);
    outer.writeString(publicBlob);
    outer.writeString(inner.bytes());

    // Both intermediate copies hold the key; they are wiped once the file text is built.
    QByteArray raw = outer.toByteArray();
    QString encoded = codec::base64Encode(raw);
    OPENSSL_cleanse(raw.data(), static_cast<std::size_t>(raw.size()));
    QString text = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    text.reserve(encoded.size() + encoded.size() / kBase64LineLength + 80);
    for (qsizetype at = 0; at < encoded.size(); at += kBase64LineLength) {
        text += QStringView(encoded).mid(at, kBase64LineLength);
        text += u'\n';
    }
    text += QStringLiteral("-----END OPENSSH PRIVATE KEY-----\n");
    OPENSSL_cleanse(encoded.data(), static_cast<std::size_t>(encoded.size()) * sizeof(QChar));
    return text;
}

QString sshKeyFingerprint(crypto::ByteView publicBlob) {
    return QStringLiteral("SHA256:") + codec::base64Encode(crypto::sha256(publicBlob)).remove(u'=');
}

} // namespace kelvory
