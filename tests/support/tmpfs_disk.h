#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvory::test {

// Whether the running test is inside a private mount namespace of its own, where it may mount a
// TmpfsDisk. Outside, it runs the same test again there (under `unshare -m` as root, `unshare
// -Urm` otherwise), reports that run's failures as its own and returns false: the test then
// ends. Use as `if (!onSmallDisk()) return;` at the start of the test.
bool onSmallDisk();
// True inside that namespace (for a fixture that mounts its disk before the test body runs).
bool inSmallDiskNamespace();

// A real disk for a test of a full disk or a read-only folder: a tmpfs of its own, mounted over
// a new temporary folder inside the namespace (see onSmallDisk) and gone with it.
class TmpfsDisk {
public:
    explicit TmpfsDisk(int sizeKiB = 512);
    ~TmpfsDisk();
    TmpfsDisk(const TmpfsDisk&) = delete;
    TmpfsDisk& operator=(const TmpfsDisk&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Takes every free block with one fallocate'd file: the next write that needs a block fails
    // with ENOSPC.
    void fill();
    // Gives the space back.
    void freeSpace();
    // The disk remounted read-only (writes fail with EROFS), and back.
    void makeReadOnly();
    void makeWritable();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

namespace small_disk_detail {
inline const QString kInsideVariable = QStringLiteral("KELVORY_TEST_ON_SMALL_DISK");
inline const QString kFiller = QStringLiteral(".filler");

inline QString currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
}

// A read-only remount waits while a file is open for writing: a database closes on its worker
// a moment after it is let go, so the remount is tried again for a while.
inline void remount(const QString& path, unsigned long flags) {
    const QByteArray target = QFile::encodeName(path);
    QElapsedTimer waited;
    waited.start();
    while (::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | flags, nullptr) != 0) {
        if (errno != EBUSY || waited.elapsed() > 10'000) {
            ADD_FAILURE() << "remount of " << target.constData() << ": " << std::strerror(errno);
            return;
        }
        QCoreApplication::processEvents();
        ::usleep(10'000);
    }
}
} // namespace small_disk_detail

inline bool inSmallDiskNamespace() {
    return qEnvironmentVariable(small_disk_detail::kInsideVariable.toUtf8().constData()) ==
           QLatin1String("1");
}

inline bool onSmallDisk() {
    if (inSmallDiskNamespace()) {
        return true;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(small_disk_detail::kInsideVariable, QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments =
        ::geteuid() == 0 ? QStringList{QStringLiteral("-m")} : QStringList{QStringLiteral("-Urm")};
    arguments << QStringLiteral("--propagation") << QStringLiteral("private")
              << QCoreApplication::applicationFilePath()
              << QStringLiteral("--gtest_filter=") + small_disk_detail::currentTestName();
    child.start(QStringLiteral("unshare"), arguments);
    const bool ended = child.waitForFinished(240'000);
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << "the run in a private mount namespace failed:\n"
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << "the test did not run there";
    return false;
}

inline TmpfsDisk::TmpfsDisk(int sizeKiB) {
    const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k,mode=0700";
    const QByteArray target = QFile::encodeName(m_dir.path());
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, options.constData()) != 0) {
        ADD_FAILURE() << "mount of a tmpfs (only inside onSmallDisk): " << std::strerror(errno);
        return;
    }
    m_mounted = true;
}

inline TmpfsDisk::~TmpfsDisk() {
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
}

inline void TmpfsDisk::fill() {
    struct statvfs st {};
    const QByteArray folder = QFile::encodeName(m_dir.path());
    ASSERT_EQ(::statvfs(folder.constData(), &st), 0);
    const off_t free = off_t(st.f_bavail) * off_t(st.f_frsize);
    const int fd = ::open(QFile::encodeName(filePath(small_disk_detail::kFiller)).constData(),
                          O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat before {};
    ::fstat(fd, &before);
    if (free > 0) {
        EXPECT_EQ(::fallocate(fd, 0, before.st_size, free), 0) << std::strerror(errno);
    }
    ::close(fd);
    ASSERT_EQ(::statvfs(folder.constData(), &st), 0);
    EXPECT_EQ(st.f_bavail, 0u) << "the disk has room left";
}

inline void TmpfsDisk::freeSpace() {
    QFile::remove(filePath(small_disk_detail::kFiller));
}

inline void TmpfsDisk::makeReadOnly() {
    small_disk_detail::remount(m_dir.path(), MS_RDONLY);
}

inline void TmpfsDisk::makeWritable() {
    small_disk_detail::remount(m_dir.path(), 0);
}

} // namespace kelvory::test
