#include "core/secure_file_deleter.h"

#include "core/work_folder.h"

#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/crypto/secure_random.h"
#include "platform/log.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvory {

namespace {
const QString kDeleterTag = QStringLiteral("SecureFileDeleter");
constexpr std::size_t kChunk = 64 * 1024;

struct Outcome {
    bool existed = false;
    bool deleted = false;
    QString error; // empty when every step worked
};

QString errnoText(const char* step) {
    return QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Writes the whole file from its start, chunk by chunk, then syncs it. Throws the step's text.
void overwritePass(int fd, off_t length, bool zeros, std::vector<std::uint8_t>& buffer) {
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        throw errnoText("seek");
    }
    off_t done = 0;
    while (done < length) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<off_t>(length - done, static_cast<off_t>(kChunk)));
        if (zeros) {
            std::memset(buffer.data(), 0, n);
        } else {
            crypto::secureRandom({buffer.data(), n});
        }
        std::size_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(fd, buffer.data() + written, n - written);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw errnoText("write");
            }
            written += static_cast<std::size_t>(w);
        }
        done += static_cast<off_t>(n);
    }
    std::memset(buffer.data(), 0, buffer.size());
    if (::fsync(fd) != 0) {
        throw errnoText("sync");
    }
}

Outcome deleteNow(const QString& path, int passes) {
    Outcome out;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        return out; // nothing there
    }
    out.existed = true;
    std::vector<std::uint8_t> buffer(kChunk);
    int fd = -1;
    try {
        // No O_TRUNC: the data must be overwritten where it lies. No symbolic links: the
        // overwrite must never land in another file.
        fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            throw errnoText("open");
        }
        if (::fstat(fd, &st) != 0) {
            throw errnoText("stat");
        }
        if (!S_ISREG(st.st_mode)) {
            throw QStringLiteral("not a regular file");
        }
        const off_t length = st.st_size;
        if (length > 0) {
            for (int p = 1; p <= passes; ++p) {
                overwritePass(fd, length, p == passes, buffer);
            }
        }
        if (::ftruncate(fd, 0) != 0) {
            throw errnoText("truncate");
        }
        ::fsync(fd);
        ::close(fd);
        fd = -1;
        if (::unlink(native.constData()) != 0) {
            throw errnoText("unlink");
        }
        out.deleted = true;
    } catch (const QString& step) {
        out.error = step;
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!out.deleted) {
        ::unlink(native.constData()); // plain delete; its failure is ignored
    }
    return out;
}

struct CleanOutcome {
    QStringList files;
    QStringList folders; // deepest first
    QString error;
};

CleanOutcome listTempFiles() {
    CleanOutcome out;
    const QString dirPath = app_paths::appTempDirPath();
    QDir dir(dirPath);
    if (!dir.exists()) {
        return out;
    }
    try {
        app_paths::appTempDir(); // refuses a folder that is not ours
    } catch (const std::exception& e) {
        out.error = errorText(e);
        return out;
    }
    // Sub-folders hold decrypted attachments, one folder per opened file. A symbolic link is
    // never followed: it is removed itself, whatever it points at.
    QDirIterator it(dirPath, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (WorkFolder::isHeld(info.absoluteFilePath())) {
            continue; // a job still works in there; it removes its folder itself
        }
        if (info.isDir() && !info.isSymLink()) {
            out.folders << info.absoluteFilePath();
        } else {
            out.files << info.absoluteFilePath();
        }
    }
    std::sort(out.folders.begin(), out.folders.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    return out;
}
} // namespace

QCoro::Task<bool> SecureFileDeleter::deleteFile(QString file, int passes) {
    auto job = [file, passes] { return deleteNow(file, std::max(passes, 1)); };
    QFuture<Outcome> future = QtConcurrent::run(std::move(job));
    const Outcome out = co_await future;
    if (!out.error.isEmpty()) {
        logLine(kDeleterTag, QStringLiteral("deleteFile failed: ") + out.error);
        co_return false;
    }
    co_return out.existed&& out.deleted;
}

namespace {
bool listedCleanly(const CleanOutcome& listed) {
    if (!listed.error.isEmpty()) {
        logLine(kDeleterTag, QStringLiteral("cleanTempDir failed: ") + listed.error);
        return false;
    }
    return true;
}

void removeEmptiedFolders(const CleanOutcome& listed) {
    for (const QString& folder : listed.folders) {
        QDir().rmdir(folder); // fails harmlessly while something is left inside
    }
}
} // namespace

QCoro::Task<int> SecureFileDeleter::cleanTempDir() {
    auto job = [] { return listTempFiles(); };
    QFuture<CleanOutcome> future = QtConcurrent::run(std::move(job));
    const CleanOutcome listed = co_await future;
    if (!listedCleanly(listed)) {
        co_return 0;
    }
    int count = 0;
    for (const QString& f : listed.files) {
        if (co_await deleteFile(f, 1)) {
            ++count;
        }
    }
    removeEmptiedFolders(listed);
    co_return count;
}

int SecureFileDeleter::cleanTempDirNow() {
    const CleanOutcome listed = listTempFiles();
    if (!listedCleanly(listed)) {
        return 0;
    }
    int count = 0;
    for (const QString& f : listed.files) {
        const Outcome out = deleteNow(f, 1);
        if (!out.error.isEmpty()) {
            logLine(kDeleterTag, QStringLiteral("deleteFile failed: ") + out.error);
        } else if (out.existed && out.deleted) {
            ++count;
        }
    }
    removeEmptiedFolders(listed);
    return count;
}

} // namespace kelvory
