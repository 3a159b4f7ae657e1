#include "platform/private_file.h"

#include "platform/app_error.h"
#include "platform/crypto/secure_random.h"
#include "platform/log.h"
#include "platform/step_hook.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvory {

namespace {

StepHook writeSteps;
std::atomic<bool> unnamedFiles{true};
std::atomic<int> injectedWriteError{0};

std::mutex journalMutex;
QString journalFolder;

const QString kPrivateFileTag = QStringLiteral("PrivateFile");

QString currentJournal() {
    const std::lock_guard lock(journalMutex);
    return journalFolder;
}

[[noreturn]] void fail(const QString& path, int error) {
    throw AppError(fileFailureCode(error, QStringLiteral("file_write_failed")),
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

// The bytes of the file itself; a test's injected failure stands for one that the system
// reports only when the data reaches the disk.
int writeContent(int fd, const QByteArray& bytes) {
    const int error = writeAllSynced(fd, bytes);
    const int injected = injectedWriteError.exchange(0);
    return error != 0 ? error : injected;
}

void syncFolder(const QByteArray& folder) {
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kWorkingLetters = 12;
constexpr char kWorkingMark[] = "kelvory-";
constexpr char kWorkingEnd[] = ".part";

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

QByteArray randomLetters(int count) {
    std::array<std::uint8_t, 32> random{};
    crypto::secureRandom(random);
    QByteArray letters;
    for (int i = 0; i < count; ++i) {
        letters += kLetters[random[std::size_t(i)] % (sizeof kLetters - 1)];
    }
    return letters;
}

// "<name>.kelvory-XXXXXXXXXXXX.part" beside the target, so a user who sees one knows whose it
// is; a long name is left out, so the working name stays within the file system's limit.
QByteArray workingName(const QByteArray& folder, const QByteArray& fileName) {
    const QByteArray base = fileName.size() <= 200 ? fileName + '.' : QByteArray();
    return folder + '/' + base + kWorkingMark + randomLetters(kWorkingLetters) + kWorkingEnd;
}

bool isWorkingName(const QByteArray& name) {
    const qsizetype markSize = qsizetype(sizeof kWorkingMark - 1);
    const qsizetype endSize = qsizetype(sizeof kWorkingEnd - 1);
    const qsizetype tail = markSize + kWorkingLetters + endSize;
    if (name.size() < tail || !name.endsWith(kWorkingEnd)) {
        return false;
    }
    const qsizetype mark = name.size() - tail;
    if (name.mid(mark, markSize) != kWorkingMark || (mark > 0 && name[mark - 1] != '.')) {
        return false;
    }
    const QByteArray letters = name.mid(mark + markSize, kWorkingLetters);
    return std::all_of(letters.begin(), letters.end(), isLetterOrDigit);
}

// The working files of the earlier way of writing: "<name>.XXXXXX", unreadable (mode 0) and
// never removed when a run was killed.
bool isEarlierWorkingName(const QByteArray& name, const QByteArray& targetName) {
    if (targetName.isEmpty() || name.size() != targetName.size() + 7 || !name.startsWith(targetName + '.')) {
        return false;
    }
    const QByteArray letters = name.right(6);
    return std::all_of(letters.begin(), letters.end(), isLetterOrDigit);
}

// The names in a folder that `keep` accepts, read whole first; the folder stays open for the
// work on them through its descriptor (-1 when it cannot be read: then there are none).
class Listing {
public:
    template <typename Keep>
    Listing(const QByteArray& folder, Keep keep) : m_dir(::opendir(folder.constData())) {
        if (m_dir == nullptr) {
            return;
        }
        while (const dirent* entry = ::readdir(m_dir)) {
            const QByteArray name(entry->d_name);
            if (keep(name)) {
                m_names.push_back(name);
            }
        }
    }
    ~Listing() {
        if (m_dir != nullptr) {
            ::closedir(m_dir);
        }
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    int fd() const { return m_dir != nullptr ? ::dirfd(m_dir) : -1; }
    const std::vector<QByteArray>& names() const { return m_names; }

private:
    DIR* m_dir;
    std::vector<QByteArray> m_names;
};

// Removes what killed writes left in the folder: each working file whose lock nobody holds
// (its writer is gone; a write that runs holds it from the file's creation), and the unreadable
// working files the earlier way of writing left for targetName. Only regular files of this
// user; anything it cannot judge stays.
void removeLeftovers(const QByteArray& folder, const QByteArray& targetName) {
    const Listing listing(folder, [&](const QByteArray& name) {
        return isWorkingName(name) || isEarlierWorkingName(name, targetName);
    });
    const int dirFd = listing.fd();
    for (const QByteArray& name : listing.names()) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        if (!isWorkingName(name)) {
            if ((st.st_mode & 07777) == 0) {
                ::unlinkat(dirFd, name.constData(), 0);
            }
            continue;
        }
        const int fd =
            ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dirFd, name.constData(), 0);
        }
        ::close(fd);
    }
}

// A write's note in the journal: the folder it writes to, locked while the write runs and
// removed when it ends. A journal that cannot be written leaves the write without a note and
// is no reason to fail it.
class JournalNote {
public:
    explicit JournalNote(const QByteArray& folder) {
        const QString journal = currentJournal();
        if (journal.isEmpty()) {
            return;
        }
        // Only the journal's own folder is made: the app's data folder it lies in is the app's.
        const QByteArray folderName = QFile::encodeName(journal);
        if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
            logLine(kPrivateFileTag, QStringLiteral("the journal of writes cannot be made"));
            return;
        }
        m_path = folderName + '/' + randomLetters(16) + ".note";
        m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            logLine(kPrivateFileTag, QStringLiteral("a write could not be noted in the journal"));
            return;
        }
        ::flock(m_fd, LOCK_EX);
        if (writeAllSynced(m_fd, folder) != 0) {
            logLine(kPrivateFileTag, QStringLiteral("a write could not be noted in the journal"));
        }
    }
    ~JournalNote() {
        if (m_fd >= 0) {
            ::unlink(m_path.constData());
            ::close(m_fd);
        }
    }
    JournalNote(const JournalNote&) = delete;
    JournalNote& operator=(const JournalNote&) = delete;

private:
    QByteArray m_path;
    int m_fd = -1;
};

// The file descriptor of a write, closed on every way out.
class OpenFile {
public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    ~OpenFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }
    // 0 or the errno of the close.
    int close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// 0600 whatever the umask made of it, and locked for as long as the write runs, so no other
// write takes it for a killed run's leftover.
void makePrivateAndHold(int fd, const QString& path) {
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        fail(path, errno);
    }
    ::flock(fd, LOCK_EX);
}

// Moves the working file over the target; the working file goes when that fails.
void renameOver(const QByteArray& working, const QByteArray& target, const QString& path) {
    if (::rename(working.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(working.constData());
        fail(path, error);
    }
    writeSteps.reach("renamed");
}

// The written file, still without a name, takes the target's: straight away when there is no
// file of that name yet, else through a working name that the rename then puts over it. False
// (nothing named) when the system cannot give the file a name.
bool nameUnnamedFile(int fd, const QString& path, const QByteArray& folder, const QByteArray& target,
                     const QByteArray& fileName) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    QByteArray working;
    for (;;) {
        working = workingName(folder, fileName);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, working.constData(), AT_SYMLINK_FOLLOW) == 0) {
            break;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    writeSteps.reach("linked");
    renameOver(working, target, path);
    return true;
}

// Unnamed files: nothing a kill leaves but, between its naming and the rename, a working file
// of mode 0600 that the next write or start removes. False when the file system has none.
bool writeThroughUnnamedFile(const QString& path, const QByteArray& bytes, const QByteArray& folder,
                             const QByteArray& target, const QByteArray& fileName) {
    if (!unnamedFiles) {
        return false;
    }
    OpenFile unnamed(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.fd() < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return false;
        }
        fail(path, errno);
    }
    makePrivateAndHold(unnamed.fd(), path);
    if (const int error = writeContent(unnamed.fd(), bytes); error != 0) {
        fail(path, error);
    }
    writeSteps.reach("written");
    if (!nameUnnamedFile(unnamed.fd(), path, folder, target, fileName)) {
        return false;
    }
    if (const int error = unnamed.close(); error != 0) {
        fail(path, error);
    }
    return true;
}

// A file system without unnamed files: a named working file beside the target from the start,
// removed on failure, renamed over the target once whole.
void writeThroughWorkingFile(const QString& path, const QByteArray& bytes, const QByteArray& folder,
                             const QByteArray& target, const QByteArray& fileName) {
    QByteArray working;
    int fd = -1;
    for (;;) {
        working = workingName(folder, fileName);
        fd = ::open(working.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            break;
        }
        if (errno != EEXIST) {
            fail(path, errno);
        }
    }
    OpenFile file(fd);
    try {
        makePrivateAndHold(file.fd(), path);
        writeSteps.reach("created");
        if (const int error = writeContent(file.fd(), bytes); error != 0) {
            fail(path, error);
        }
        writeSteps.reach("written");
    } catch (...) {
        ::unlink(working.constData());
        throw;
    }
    renameOver(working, target, path);
    if (const int error = file.close(); error != 0) {
        fail(path, error);
    }
}

} // namespace

void writePrivateFileAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray fileName = QFile::encodeName(info.fileName());

    const JournalNote note(folder);
    writeSteps.reach("noted");
    removeLeftovers(folder, fileName);
    if (!writeThroughUnnamedFile(path, bytes, folder, target, fileName)) {
        writeThroughWorkingFile(path, bytes, folder, target, fileName);
    }
    // The name lasts only once the folder's entry is on disk.
    syncFolder(folder);
}

void setPrivateWriteJournal(const QString& folder) {
    const std::lock_guard lock(journalMutex);
    journalFolder = folder;
}

void cleanInterruptedPrivateWrites() {
    const QString journal = currentJournal();
    if (journal.isEmpty()) {
        return;
    }
    const Listing listing(QFile::encodeName(journal),
                          [](const QByteArray& name) { return name.endsWith(".note"); });
    const int dirFd = listing.fd();
    for (const QByteArray& name : listing.names()) {
        const int fd =
            ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            QByteArray folder(4096, '\0');
            const ssize_t n = ::read(fd, folder.data(), std::size_t(folder.size()));
            if (n > 0) {
                folder.truncate(n);
                removeLeftovers(folder, {});
            }
            ::unlinkat(dirFd, name.constData(), 0);
        }
        ::close(fd);
    }
}

void setPrivateFileStepHookForTesting(std::function<void(const char* step)> hook) {
    writeSteps.set(std::move(hook));
}

void failNextPrivateFileWriteForTesting(int error) {
    injectedWriteError = error;
}

void setPrivateFileUnnamedFilesForTesting(bool available) {
    unnamedFiles = available;
}

} // namespace kelvory
