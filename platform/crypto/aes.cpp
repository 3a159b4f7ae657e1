#include "platform/crypto/aes.h"

#include "platform/app_error.h"
#include "platform/crypto/thread_state.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace kelvory::crypto {

namespace {

// Fetched once for the process: an implicit fetch on every call costs more than the
// encryption of a short value.
const EVP_CIPHER* cbcCipher() {
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    if (!cipher) {
        throwCryptoError("AES-256-CBC unavailable");
    }
    return cipher;
}

const EVP_CIPHER* gcmCipher() {
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) {
        throwCryptoError("AES-256-GCM unavailable");
    }
    return cipher;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

enum Purpose { CbcEncrypt, CbcDecrypt, CbcDecryptBlocks, GcmEncrypt, GcmDecrypt, PurposeCount };

// One context per thread and purpose, set up with its cipher once and afterwards re-keyed
// only: background workers decrypt thousands of short values, and a full set-up per value
// costs more than the decryption. A context keeps the expanded key of its last use until
// resetThreadCryptoState() frees it.
thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxFree> t_contexts[PurposeCount];

EVP_CIPHER_CTX* contextFor(Purpose purpose, ByteView key, ByteView iv) {
    auto& slot = t_contexts[purpose];
    const bool encrypt = purpose == CbcEncrypt || purpose == GcmEncrypt;
    const EVP_CIPHER* cipher = nullptr;
    if (!slot) {
        slot.reset(EVP_CIPHER_CTX_new());
        if (!slot) {
            throwCryptoError("cipher context unavailable");
        }
        cipher = (purpose == GcmEncrypt || purpose == GcmDecrypt) ? gcmCipher() : cbcCipher();
    }
    if (EVP_CipherInit_ex2(slot.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) {
        slot.reset();
        throwCryptoError("cipher init failed");
    }
    if (cipher && purpose == CbcDecryptBlocks && EVP_CIPHER_CTX_set_padding(slot.get(), 0) != 1) {
        slot.reset();
        throwCryptoError("cipher init failed");
    }
    return slot.get();
}

} // namespace

namespace detail {
// Freeing a context makes OpenSSL cleanse its key schedule.
void resetThreadCipherContexts() noexcept {
    for (auto& slot : t_contexts) {
        slot.reset();
    }
}

int threadCipherContextCount() noexcept {
    int n = 0;
    for (const auto& slot : t_contexts) {
        n += slot ? 1 : 0;
    }
    return n;
}
} // namespace detail

namespace {

int checkedLength(std::size_t n) {
    if (n > static_cast<std::size_t>(INT_MAX - 32)) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("input too long"));
    }
    return static_cast<int>(n);
}

void checkKeyAndIv(ByteView key, ByteView iv, std::size_t ivSize) {
    if (key.size() != kAes256KeySize) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("invalid key length"));
    }
    if (iv.size() != ivSize) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("invalid iv length"));
    }
}

} // namespace

QByteArray aes256CbcEncrypt(ByteView key, ByteView iv, ByteView plainText) {
    checkKeyAndIv(key, iv, kAesBlockSize);
    EVP_CIPHER_CTX* ctx = contextFor(CbcEncrypt, key, iv);
    QByteArray out(static_cast<qsizetype>(plainText.size() + kAesBlockSize), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int n = 0;
    int tail = 0;
    if (EVP_EncryptUpdate(ctx, o, &n, plainText.data(), checkedLength(plainText.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, o + n, &tail) != 1) {
        throwCryptoError("AES-CBC encryption failed");
    }
    out.truncate(n + tail);
    return out;
}

SecureBytes aes256CbcDecrypt(ByteView key, ByteView iv, ByteView cipherText) {
    checkKeyAndIv(key, iv, kAesBlockSize);
    if (cipherText.empty() || cipherText.size() % kAesBlockSize != 0) {
        throw AppError(QStringLiteral("crypto_failed"),
                       QStringLiteral("ciphertext is not a whole number of blocks"));
    }
    SecureBytes out(cipherText.size());
    aes256CbcDecryptBlocks(key, iv, cipherText, {out.data(), out.size()});
    const auto size = pkcs7UnpaddedSize({out.data(), out.size()});
    if (!size) {
        throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("invalid padding"));
    }
    return out.mid(0, *size);
}

std::optional<std::size_t> pkcs7UnpaddedSize(std::span<const std::uint8_t> blocks) {
    if (blocks.empty() || blocks.size() % kAesBlockSize != 0) {
        return std::nullopt;
    }
    const unsigned pad = blocks.back();
    // The whole last block is looked at whatever the padding length, so the test takes the
    // same path for every value.
    unsigned bad = static_cast<unsigned>(pad == 0) | static_cast<unsigned>(pad > kAesBlockSize);
    for (std::size_t i = 0; i < kAesBlockSize; ++i) {
        const unsigned b = blocks[blocks.size() - 1 - i];
        bad |= static_cast<unsigned>(i < pad) & static_cast<unsigned>(b != pad);
    }
    if (bad != 0) {
        return std::nullopt;
    }
    return blocks.size() - pad;
}

void aes256CbcDecryptBlocks(ByteView key, ByteView iv, ByteView cipherText, std::span<std::uint8_t> out) {
    checkKeyAndIv(key, iv, kAesBlockSize);
    if (cipherText.size() % kAesBlockSize != 0 || out.size() < cipherText.size()) {
        throw AppError(QStringLiteral("crypto_failed"),
                       QStringLiteral("ciphertext is not a whole number of blocks"));
    }
    EVP_CIPHER_CTX* ctx = contextFor(CbcDecryptBlocks, key, iv);
    int n = 0;
    if (EVP_DecryptUpdate(ctx, out.data(), &n, cipherText.data(), checkedLength(cipherText.size())) != 1) {
        throwCryptoError("AES-CBC decryption failed");
    }
}

namespace {

// One encryption: the associated data, then the text in as many updates as the caller makes,
// then the tag.
class GcmSealing {
public:
    GcmSealing(ByteView key, ByteView nonce, ByteView aad) {
        checkKeyAndIv(key, nonce, kGcmNonceSize);
        m_ctx = contextFor(GcmEncrypt, key, nonce);
        int n = 0;
        if (!aad.empty() &&
            EVP_EncryptUpdate(m_ctx, nullptr, &n, aad.data(), checkedLength(aad.size())) != 1) {
            throwCryptoError("AES-GCM encryption failed");
        }
    }
    // GCM is a stream: each update gives exactly as many bytes as it takes.
    void update(ByteView in, std::uint8_t* out) {
        int n = 0;
        if (!in.empty() && EVP_EncryptUpdate(m_ctx, out, &n, in.data(), checkedLength(in.size())) != 1) {
            throwCryptoError("AES-GCM encryption failed");
        }
    }
    void finish(std::uint8_t* tag) {
        int tail = 0;
        std::uint8_t none[kAesBlockSize];
        if (EVP_EncryptFinal_ex(m_ctx, none, &tail) != 1 ||
            EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag) != 1) {
            throwCryptoError("AES-GCM encryption failed");
        }
    }

private:
    EVP_CIPHER_CTX* m_ctx = nullptr;
};

} // namespace

QByteArray aes256GcmEncrypt(ByteView key, ByteView nonce, ByteView plainText, ByteView aad) {
    GcmSealing sealing(key, nonce, aad);
    QByteArray out(static_cast<qsizetype>(plainText.size() + kGcmTagSize), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    sealing.update(plainText, o);
    sealing.finish(o + plainText.size());
    return out;
}

void aes256GcmEncryptInParts(ByteView key, ByteView nonce, ByteView plainText, std::size_t partBytes,
                             const std::function<void(ByteView)>& part) {
    GcmSealing sealing(key, nonce, {});
    const std::size_t step = std::max<std::size_t>(1, partBytes);
    std::vector<std::uint8_t> out(std::min(step, plainText.size()));
    for (std::size_t at = 0; at < plainText.size(); at += step) {
        const ByteView in = plainText.subspan(at, std::min(step, plainText.size() - at));
        sealing.update(in, out.data());
        part(ByteView(out.data(), in.size()));
    }
    std::uint8_t tag[kGcmTagSize];
    sealing.finish(tag);
    part(ByteView(tag, kGcmTagSize));
}

SecureBytes aes256GcmDecrypt(ByteView key, ByteView nonce, ByteView cipherTextAndTag, ByteView aad) {
    checkKeyAndIv(key, nonce, kGcmNonceSize);
    if (cipherTextAndTag.size() < kGcmTagSize) {
        throw AppError(QStringLiteral("authentication_failed"), QStringLiteral("AES-GCM tag missing"));
    }
    const std::size_t ctLen = cipherTextAndTag.size() - kGcmTagSize;
    EVP_CIPHER_CTX* ctx = contextFor(GcmDecrypt, key, nonce);
    SecureBytes out(ctLen);
    // OpenSSL wants a tag buffer it may write to, although it only reads it here.
    std::uint8_t tag[kGcmTagSize];
    std::copy_n(cipherTextAndTag.data() + ctLen, kGcmTagSize, tag);
    int n = 0;
    int tail = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), checkedLength(aad.size())) != 1) {
        throwCryptoError("AES-GCM decryption failed");
    }
    // A zero-length update still has to run so an empty plaintext is authenticated too.
    std::uint8_t scratch = 0;
    if (EVP_DecryptUpdate(ctx, ctLen ? out.data() : &scratch, &n, cipherTextAndTag.data(),
                          checkedLength(ctLen)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) != 1) {
        throwCryptoError("AES-GCM decryption failed");
    }
    if (EVP_DecryptFinal_ex(ctx, ctLen ? out.data() + n : &scratch, &tail) != 1) {
        ERR_clear_error();
        throw AppError(QStringLiteral("authentication_failed"),
                       QStringLiteral("AES-GCM authentication failed"));
    }
    return out;
}

} // namespace kelvory::crypto
