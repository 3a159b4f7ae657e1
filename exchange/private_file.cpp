#include "exchange/private_file.h"

#include "exchange/step_hook.h"
#include "platform/app_error.h"
#include "platform/crypto/secure_random.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvory {

namespace {

StepHook writeSteps;

[[noreturn]] void fail(const QString& path, int error) {
    throw AppError(QStringLiteral("file_write_failed"),
                   path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// 0 or the errno of the failed write or sync.
int writeAllSynced(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        left -= n;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// "<target>.XXXXXX" with six random letters or digits.
QByteArray workingName(const QByteArray& target) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<std::uint8_t, 6> random{};
    crypto::secureRandom(random);
    QByteArray name = target + '.';
    for (const std::uint8_t r : random) {
        name += kLetters[r % (sizeof kLetters - 1)];
    }
    return name;
}

void syncFolder(const QByteArray& folder) {
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The written file, still without a name, takes the target's: straight away when there is no
// file of that name yet, else through a working name that the rename then puts over it. The
// working name's file is unreadable (mode 0) until it is the target. False (nothing named) when
// the system cannot give the file a name.
bool nameUnnamedFile(int fd, const QString& path, const QByteArray& target) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    if (::fchmod(fd, 0) != 0) {
        fail(path, errno);
    }
    QByteArray working;
    for (;;) {
        working = workingName(target);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, working.constData(), AT_SYMLINK_FOLLOW) == 0) {
            break;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    writeSteps.reach("linked");
    if (::rename(working.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(working.constData());
        fail(path, error);
    }
    return true;
}

} // namespace

void writePrivateFileAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());

    // The bytes go into a file without a name in the target's folder: a process killed while it
    // writes leaves nothing behind, not even a part of what it wrote.
    const int unnamed = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        if (const int error = writeAllSynced(unnamed, bytes); error != 0) {
            ::close(unnamed);
            fail(path, error);
        }
        writeSteps.reach("written");
        bool named = false;
        try {
            named = nameUnnamedFile(unnamed, path, target);
            if (named && ::fchmod(unnamed, S_IRUSR | S_IWUSR) != 0) {
                fail(path, errno);
            }
        } catch (...) {
            ::close(unnamed);
            throw;
        }
        ::close(unnamed);
        if (named) {
            syncFolder(folder);
            return;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(path, errno);
    }

    // A file system without unnamed files: a named working file beside the target, unreadable
    // (mode 0) until the rename makes it the target, so one a crash leaves shows nothing.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(path, errno);
    }
    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        fail(path, error);
    };
    if (::fchmod(fd, 0) != 0) {
        abandon(errno);
    }
    if (const int error = writeAllSynced(fd, bytes); error != 0) {
        abandon(error);
    }
    writeSteps.reach("written");
    if (::rename(temp.constData(), target.constData()) != 0) {
        abandon(errno);
    }
    const int modeError = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    if (::close(fd) != 0 || modeError != 0) {
        fail(path, modeError != 0 ? modeError : errno);
    }
    // The rename itself lasts only once the folder's entry is on disk.
    syncFolder(folder);
}

void setPrivateFileStepHookForTesting(std::function<void(const char* step)> hook) {
    writeSteps.set(std::move(hook));
}

} // namespace kelvory
