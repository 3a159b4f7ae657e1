/*
 * Reads, writes and deletes one keyring entry, found by service and account, through QtKeychain
 * jobs. Each operation builds its job in its own coroutine frame, sets the key, suspends in a
 * shared helper until the job finishes, and only then looks at the job's error. Failures become an
 * AppError whose code separates a refused access from other errors.
 */
#include "platform/keyring.h"

#include "platform/app_error.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

namespace kelvory {

namespace {

// QtKeychain answers OtherError when no Secret Service runs (never NoBackendAvailable) and
// AccessDenied when a locked keyring refuses a write.
[[noreturn]] void throwKeychainError(const QKeychain::Job& job, const char* what) {
    const QString detail = QString::fromUtf8(what) + QStringLiteral(": ") + job.errorString();
    // Only AccessDenied maps to the locked code; any other error, AccessDeniedByUser included,
    // falls to the default and reads as unavailable.
    switch (job.error()) {
    case QKeychain::AccessDenied:
        throw AppError(QStringLiteral("secure_store_locked"), detail);
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
    default:
        throw AppError(QStringLiteral("secure_store_unavailable"), detail);
    }
}

template <typename JobT> QCoro::Task<> runJob(JobT& job) {
    // The job is a local of the awaiting caller, so Qt must not delete it as well; it also has to
    // outlive finished for its error and data to be read.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

} // namespace

QtKeychainBackend::QtKeychainBackend(QString service, QString account)
    : m_service(std::move(service)), m_account(std::move(account)) {}

QCoro::Task<std::optional<SecureBytes>> QtKeychainBackend::readSecret() {
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(m_account);
    co_await runJob(job);
    // Tested before the general check, which would turn a missing entry into
    // secure_store_unavailable.
    if (job.error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job.error() != QKeychain::NoError) {
        throwKeychainError(job, "read");
    }
    QByteArray data = job.binaryData();
    SecureBytes secret = SecureBytes::fromByteArray(data);
    wipe(data);
    co_return std::optional<SecureBytes>(std::move(secret));
}

QCoro::Task<> QtKeychainBackend::writeSecret(const SecureBytes& secret) {
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(m_account);
    QByteArray data = secret.toByteArray();
    job.setBinaryData(data);
    wipe(data);
    co_await runJob(job);
    if (job.error() != QKeychain::NoError) {
        throwKeychainError(job, "write");
    }
}

QCoro::Task<> QtKeychainBackend::deleteSecret() {
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(m_account);
    co_await runJob(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        throwKeychainError(job, "delete");
    }
}

} // namespace kelvory
