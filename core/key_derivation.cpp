#include "core/key_derivation.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/argon2.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/thread_state.h"
#include "platform/worker_job.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>

namespace kelvory {

namespace {

constexpr char kArgon2SaltText[] = "kestrel_harbours";

AppError unsafe(const QString& detail) {
    return AppError(QStringLiteral("kdf_params_unsafe"), detail);
}

void checkRange(int value, int min, int max, const char* what) {
    if (value < min || value > max) {
        throw unsafe(QStringLiteral("%1 %2 outside %3..%4")
                         .arg(QString::fromLatin1(what))
                         .arg(value)
                         .arg(min)
                         .arg(max));
    }
}

SecureBytes deriveNow(const QByteArray& email, const PreloginResponse& params, const SecureBytes& password) {
    if (params.kdf == 0) {
        return crypto::pbkdf2HmacSha256(password.span(), crypto::view(email),
                                        static_cast<std::uint32_t>(params.kdfIterations), 32);
    }
    const QByteArray saltText(kArgon2SaltText);
    const SecureBytes salt = crypto::pbkdf2HmacSha256(crypto::view(email), crypto::view(saltText), 1, 16);
    crypto::Argon2Params argon;
    argon.variant = crypto::Argon2Variant::id;
    argon.iterations = static_cast<std::uint32_t>(params.kdfIterations);
    argon.memoryKiB = static_cast<std::uint32_t>(params.kdfMemory.value_or(kDefaultArgon2MemoryMiB)) * 1024u;
    argon.parallelism = static_cast<std::uint32_t>(params.kdfParallelism.value_or(kDefaultArgon2Parallelism));
    argon.length = 32;
    return crypto::argon2Hash(password.span(), salt.span(), argon);
}

} // namespace

void checkKdfParams(const PreloginResponse& params) {
    if (params.kdf == 0) {
        checkRange(params.kdfIterations, KdfLimits::minPbkdf2Iterations, KdfLimits::maxPbkdf2Iterations,
                   "PBKDF2 iterations");
        return;
    }
    if (params.kdf == 1) {
        checkRange(params.kdfIterations, KdfLimits::minArgon2Iterations, KdfLimits::maxArgon2Iterations,
                   "Argon2id iterations");
        checkRange(params.kdfMemory.value_or(kDefaultArgon2MemoryMiB), KdfLimits::minArgon2MemoryMiB,
                   KdfLimits::maxArgon2MemoryMiB, "Argon2id memory (MiB)");
        checkRange(params.kdfParallelism.value_or(kDefaultArgon2Parallelism), KdfLimits::minArgon2Parallelism,
                   KdfLimits::maxArgon2Parallelism, "Argon2id parallelism");
        return;
    }
    throw AppError(QStringLiteral("kdf_unsupported"), QStringLiteral("KDF type ") +
                                                          QString::number(params.kdf) +
                                                          QStringLiteral(" non supportato"));
}

namespace {

// Builds the worker job outside the coroutine (g++ 12 mishandles lambda captures inside one).
// The worker owns the password from here on; both buffers are wiped when it ends.
QCoro::Task<std::shared_ptr<SecureBytes>> startDerivation(const QByteArray& email,
                                                          const PreloginResponse& params,
                                                          std::shared_ptr<SecureBytes> password) {
    return runOnWorker([email, params, password]() {
        const crypto::ThreadCryptoScope cryptoScope;
        auto key = std::make_shared<SecureBytes>(deriveNow(email, params, *password));
        password->clear();
        return key;
    });
}

} // namespace

QCoro::Task<SecureBytes> deriveMasterKey(QByteArray email, PreloginResponse params, SecureBytes password) {
    checkKdfParams(params);
    const std::shared_ptr<SecureBytes> key =
        co_await startDerivation(email, params, std::make_shared<SecureBytes>(std::move(password)));
    co_return std::move(*key);
}

QString hashMasterPassword(const SecureBytes& masterKey, crypto::ByteView password) {
    const SecureBytes hash = crypto::pbkdf2HmacSha256(masterKey.span(), password, 1, 32);
    QByteArray plain = hash.toByteArray();
    QString out = codec::base64Encode(plain);
    wipe(plain);
    return out;
}

SecureBytes hkdfExpand(crypto::ByteView key, const QString& info) {
    const QByteArray infoBytes = info.toUtf8();
    return crypto::hkdfExpandSha256(key, crypto::view(infoBytes), 32);
}

crypto::RsaPrivateKey parseRsaPrivateKey(crypto::ByteView der) {
    return crypto::RsaPrivateKey::fromPkcs8Der(der);
}

void zeroFill(SecureBytes* bytes) noexcept {
    if (bytes && !bytes->empty()) {
        OPENSSL_cleanse(bytes->data(), bytes->size());
    }
}

void zeroFill(std::optional<SecureBytes>& bytes) noexcept {
    if (bytes) {
        zeroFill(&*bytes);
    }
}

} // namespace kelvory
