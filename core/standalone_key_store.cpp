/*
 * Derives the two keys of the standalone vault from a password and a salt, and uses them to turn
 * text into authenticated encrypted blobs and back. deriveStandaloneKeys fills a
 * StandaloneKeyStore; the blob functions and the verifier read that same object and throw while it
 * is empty, so derivation has to finish first. Wiping the store locks the vault without touching
 * blobs already written, since the same password and salt give the same keys again.
 */
#include "core/standalone_key_store.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/argon2.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"
#include "platform/crypto/thread_state.h"
#include "platform/worker_job.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <stdexcept>

namespace kelvory {

const crypto::Argon2Params kStandaloneKdf{crypto::Argon2Variant::id, 3, 65536, 4, 64};

namespace {
// Half of the 64 bytes that kStandaloneKdf asks for; changing one without the other would cut the
// derived bytes into keys of the wrong length.
constexpr std::size_t kKeySize = 32;

[[noreturn]] void throwNotUnlocked() {
    throw AppError(QStringLiteral("vault_not_unlocked"), QStringLiteral("Vault not unlocked"));
}

QString randomHex16() {
    return codec::hexEncode(crypto::secureRandomBytes(16));
}
} // namespace

void StandaloneKeyStore::install(SecureBytes encryptionKey, SecureBytes macKey) {
    // The old pair goes before the new one moves in, so the store does not end up with keys of two
    // different passwords.
    wipe();
    m_encryptionKey = std::move(encryptionKey);
    m_macKey = std::move(macKey);
}

void StandaloneKeyStore::wipe() noexcept {
    // SecureBytes zero-fills its buffer when it is reset.
    m_encryptionKey.reset();
    m_macKey.reset();
}

const Provider<StandaloneKeyStore> StandaloneKeyStoreProvider{
    "StandaloneKeyStoreProvider", [](ProviderContainer&) { return std::make_shared<StandaloneKeyStore>(); }};

QByteArray hexToBytes(const QString& text) {
    if (text.size() % 2 != 0) {
        throw AppError(QStringLiteral("invalid_hex"), QStringLiteral("hexToBytes: odd number of digits"));
    }
    auto bytes = codec::hexDecode(text);
    if (!bytes) {
        throw AppError(QStringLiteral("invalid_hex"), QStringLiteral("hexToBytes: not hexadecimal"));
    }
    return *bytes;
}

// The store is held by reference across the await, so it must outlive the returned task. It
// changes in one step after the worker has finished; a failed derivation leaves the pair that was
// there before.
QCoro::Task<> deriveStandaloneKeys(StandaloneKeyStore& keys, QString password, QString salt) {
    const QByteArray saltBytes = hexToBytes(salt);
    auto secret = std::make_shared<SecureBytes>(SecureBytes::fromString(password.toStdString()));
    // Plain data only crosses to the worker: the password copy (wiped when the job ends) and
    // the salt; the derived bytes come back in a secure buffer.
    auto job = [secret, saltBytes]() mutable {
        const crypto::ThreadCryptoScope cryptoScope;
        auto out = std::make_shared<SecureBytes>(
            crypto::argon2Hash(secret->span(), crypto::view(saltBytes), kStandaloneKdf));
        secret->clear();
        return out;
    };
    QCoro::Task<std::shared_ptr<SecureBytes>> deriving = runOnWorker(std::move(job));
    std::shared_ptr<SecureBytes> derived = co_await std::move(deriving);
    secret.reset();
    keys.install(derived->mid(0, kKeySize), derived->mid(kKeySize, kKeySize));
    derived->clear();
}

QCoro::Task<QString> computeStandaloneVerifier(const StandaloneKeyStore& keys) {
    if (!keys.encryptionKey()) {
        throw AppError(QStringLiteral("keys_not_derived"), QStringLiteral("Keys not derived"));
    }
    co_return codec::base64Encode(crypto::sha256(keys.encryptionKey()->span()));
}

QString encryptStandaloneBlobNow(const StandaloneKeyStore& keys, const QString& plainText) {
    if (!keys.encryptionKey() || !keys.macKey()) {
        throwNotUnlocked();
    }
    // A new IV for each blob makes two encryptions of the same text differ, so equal items do not
    // show as equal rows.
    const QByteArray iv = crypto::secureRandomBytes(crypto::kAesBlockSize);
    QByteArray plain = plainText.toUtf8();
    const QByteArray cipher =
        crypto::aes256CbcEncrypt(keys.encryptionKey()->span(), crypto::view(iv), crypto::view(plain));
    wipe(plain);
    // The MAC covers the IV as well as the ciphertext, because in CBC a flipped IV bit flips the
    // same bit of the first plaintext block.
    const crypto::Mac256 mac =
        crypto::hmacSha256(keys.macKey()->span(), {crypto::view(iv), crypto::view(cipher)});
    // Base64 has no '|', so the separators stay unambiguous: the 16-byte IV gives 24 characters
    // and the 32-byte MAC 44.
    return codec::base64Encode(iv) + QLatin1Char('|') + codec::base64Encode(cipher) + QLatin1Char('|') +
           codec::base64Encode(crypto::toByteArray(mac));
}

QString decryptStandaloneBlobNow(const StandaloneKeyStore& keys, const QString& blob) {
    if (!keys.encryptionKey() || !keys.macKey()) {
        throwNotUnlocked();
    }
    const QStringList parts = blob.split(QLatin1Char('|'));
    if (parts.size() != 3) {
        throw AppError(QStringLiteral("invalid_blob"), QStringLiteral("Invalid blob format"));
    }
    const auto iv = codec::base64Decode(parts[0]);
    const auto cipher = codec::base64Decode(parts[1]);
    const auto mac = codec::base64Decode(parts[2]);
    if (!iv || !cipher || !mac) {
        throw AppError(QStringLiteral("invalid_blob"), QStringLiteral("Invalid base64 in blob"));
    }
    const crypto::Mac256 expected =
        crypto::hmacSha256(keys.macKey()->span(), {crypto::view(*iv), crypto::view(*cipher)});
    // Keys derived from a wrong password end here too, before any padding is looked at.
    if (!crypto::constantTimeEquals(expected, crypto::view(*mac))) {
        throw AppError(QStringLiteral("hmac_verification_failed"),
                       QStringLiteral("HMAC verification failed"));
    }
    const SecureBytes plain =
        crypto::aes256CbcDecrypt(keys.encryptionKey()->span(), crypto::view(*iv), crypto::view(*cipher));
    QByteArray bytes = plain.toByteArray();
    auto text = codec::decodeUtf8(bytes);
    wipe(bytes);
    if (!text) {
        throw AppError(QStringLiteral("invalid_blob"), QStringLiteral("Invalid UTF-8 in blob"));
    }
    return *text;
}

// There is no await inside: the work runs on the calling thread, and an exception surfaces when
// the task is awaited.
QCoro::Task<QString> encryptStandaloneBlob(const StandaloneKeyStore& keys, QString plainText) {
    co_return encryptStandaloneBlobNow(keys, plainText);
}

QCoro::Task<QString> decryptStandaloneBlob(const StandaloneKeyStore& keys, QString blob) {
    co_return decryptStandaloneBlobNow(keys, blob);
}

void wipeStandaloneKeys(StandaloneKeyStore& keys) {
    keys.wipe();
}

// 32 digits are an even length, so hexToBytes takes the salt as it stands.
QString newStandaloneSalt() {
    return randomHex16();
}

QString newStandaloneItemId() {
    return randomHex16();
}

} // namespace kelvory
