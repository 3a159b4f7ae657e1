/*
 * Works out where the app keeps its data and temporary files, and creates those places for this
 * user alone. The path functions only compute names, while the directory functions also create or
 * check the folder on each call and throw an AppError when that fails. Both start from two
 * replaceable roots behind a mutex.
 */
#include "platform/app_paths.h"

#include "platform/app_error.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvory::app_paths {

namespace {
// Guards both roots; an empty root means the platform's default place.
std::mutex g_mutex;
QString g_dataRoot;
QString g_tempRoot;

// The app's own folders are private to this user (0700), whatever the umask, also when an
// older version made them with the default mode. Parents made on the way keep the defaults.
QString ensureDir(const QString& path) {
    if (!QDir().mkpath(path)) {
        throw AppError(QStringLiteral("app_dir_failed"), QStringLiteral("cannot create ") + path);
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // All permission bits are compared, so a folder at 0755 is changed while one already at 0700
    // needs no chmod.
    if (::stat(native.constData(), &st) != 0 ||
        ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)) {
        throw AppError(QStringLiteral("app_dir_failed"), QStringLiteral("cannot make private: ") + path +
                                                             QStringLiteral(": ") +
                                                             QString::fromLocal8Bit(std::strerror(errno)));
    }
    return path;
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

QString appDataDirPath() {
    QString root;
    {
        // The root is copied under the lock, which is released before the path is built.
        std::lock_guard lock(g_mutex);
        root = g_dataRoot;
    }
    if (root.isEmpty()) {
        root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/kelvory");
    }
    return root;
}

QString appDataDir() {
    return ensureDir(appDataDirPath());
}

QString databasesDir() {
    // appDataDir() runs first so the parent becomes private too; mkpath alone would leave it with
    // the default mode.
    return ensureDir(appDataDir() + QStringLiteral("/databases"));
}

QString appTempDirPath() {
    QString root;
    {
        std::lock_guard lock(g_mutex);
        root = g_tempRoot;
    }
    if (root.isEmpty()) {
        root = QDir::tempPath();
    }
    // The user id keeps users of one shared temp folder apart: id 1000 under /tmp gives
    // "/tmp/kelvory-1000".
    return root + QStringLiteral("/kelvory-") + QString::number(::getuid());
}

QString appTempDir() {
    const QString path = appTempDirPath();
    const QByteArray native = QFile::encodeName(path);
    // An existing name is no error yet; the checks below decide whether it is acceptable.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw AppError(QStringLiteral("unsafe_temp_dir"), QStringLiteral("cannot create: ") + errnoText());
    }
    // Somebody else may have made the name first in a shared folder: accept only our own
    // private directory.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link under this name fails the directory test
    // even when it points to a directory.
    if (::lstat(native.constData(), &st) != 0) {
        throw AppError(QStringLiteral("unsafe_temp_dir"), errnoText());
    }
    // No group or other bit may be set: 0700 passes, while 0750 leaves 050 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        throw AppError(QStringLiteral("unsafe_temp_dir"),
                       QStringLiteral("not a private directory of this user"));
    }
    return path;
}

QString createAppTempFile(const QString& name) {
    // The name must be a single path component, so the file cannot land outside the temp folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        throw AppError(QStringLiteral("invalid_temp_name"));
    }
    const QString path = appTempDir() + QLatin1Char('/') + name;
    // O_EXCL makes creation fail if the name exists, so no earlier file is opened or overwritten.
    // The caller gets the path of an empty file with mode 0600, not an open descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw AppError(errno == EEXIST ? QStringLiteral("temp_file_exists")
                                       : QStringLiteral("temp_file_failed"),
                       errnoText());
    }
    ::close(fd);
    return path;
}

// Both roots change under one lock; empty strings bring the defaults back.
void setRootsForTesting(const QString& dataRoot, const QString& tempRoot) {
    std::lock_guard lock(g_mutex);
    g_dataRoot = dataRoot;
    g_tempRoot = tempRoot;
}

} // namespace kelvory::app_paths
