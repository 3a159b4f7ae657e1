#include "platform/exclusive_file_lock.h"

#include "platform/app_error.h"
#include "platform/failure.h"

#include <QLockFile>

#include <cerrno>
#include <cstring>

namespace kelvory {

QString ExclusiveFileLock::lockPathFor(const QString& filePath) {
    return filePath + QStringLiteral(".lock");
}

ExclusiveFileLock::ExclusiveFileLock(std::unique_ptr<QLockFile> lock) : m_lock(std::move(lock)) {}

ExclusiveFileLock::~ExclusiveFileLock() {
    m_lock->unlock();
}

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::acquire(const QString& filePath) {
    auto lock = std::make_unique<QLockFile>(lockPathFor(filePath));
    // The holder keeps a native lock on the file for as long as it holds it, which the take-over
    // of an old lock respects: an age alone never takes a live holder's lock. A file that does
    // not read as a lock (cut short by a full disk) is taken over after this age.
    lock->setStaleLockTime(30000);
    errno = 0;
    if (lock->tryLock(0)) {
        return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(std::move(lock)));
    }
    const int reason = errno;
    if (lock->error() == QLockFile::LockFailedError) {
        throw AppError(QStringLiteral("vault_in_use"), QStringLiteral("held by another opener: ") + filePath);
    }
    // A full disk or a read-only folder is named as such: the user can mend either.
    throw AppError(
        fileFailureCode(reason, QStringLiteral("vault_lock_failed")),
        QStringLiteral("cannot write ") + lockPathFor(filePath) +
            (reason != 0 ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(reason)) : QString()));
}

} // namespace kelvory
