#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace kelvory {

// A file this process alone has open: "<file>.lock" beside it, held from the open to the
// close. A second opener, in another process or in this one, is refused at once with AppError
// "vault_in_use", never a second view of the same rows that would undo the first one's saves.
// A lock left by a process that has gone (a crash) is taken over. When the lock file cannot be
// written (a read-only or full folder) the open fails at once with "vault_lock_failed", the
// system's reason as its detail; nothing waits.
class ExclusiveFileLock {
public:
    static std::unique_ptr<ExclusiveFileLock> acquire(const QString& filePath);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    static QString lockPathFor(const QString& filePath);

private:
    explicit ExclusiveFileLock(std::unique_ptr<QLockFile> lock);
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace kelvory
