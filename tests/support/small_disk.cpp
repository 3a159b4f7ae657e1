/*
 * Reruns a single test of this binary as a child under unshare, and gives that child a tmpfs of
 * limited size to fill and empty. passesInOwnMountNamespace() marks the child with an environment
 * variable, which inOwnMountNamespace() reads there before a SmallDisk is mounted. fill() and
 * makeRoom() work through one filler file on that disk: its blocks are the space taken.
 */
#include "tests/support/small_disk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvory::test {

namespace {
const char* const kChildVariable = "KELVORY_OWN_MOUNT_NAMESPACE";
const char* const kFillerName = "/.filler";
} // namespace

bool passesInOwnMountNamespace(const QString& gtestFilter) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    if (::geteuid() != 0) {
        args << QStringLiteral("-Ur"); // a user namespace of its own, where it may mount
    }
    // The "--" ends unshare's own options, so --gtest_filter reaches the test binary.
    args << QStringLiteral("-m") << QStringLiteral("--") << QCoreApplication::applicationFilePath()
         << QStringLiteral("--gtest_filter=") + gtestFilter;
    child.start(QStringLiteral("unshare"), args);
    if (!child.waitForStarted(10000) || !child.waitForFinished(300000)) {
        ADD_FAILURE() << "the child test did not run: " << gtestFilter.toStdString();
        // Killed and waited for, so that no running child is left when the QProcess is destroyed.
        child.kill();
        child.waitForFinished();
        return false;
    }
    const QByteArray output = child.readAll();
    // The exit code alone proves too little: a skipped test, or a filter that matches none, also
    // ends with 0. The summary must therefore name exactly one passed test and no skipped one.
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                        output.contains("[  PASSED  ] 1 test.") && !output.contains("[  SKIPPED ]");
    if (!passed) {
        std::cout << output.toStdString() << std::endl;
    }
    return passed;
}

bool inOwnMountNamespace() {
    return qgetenv(kChildVariable) == "1";
}

SmallDisk::SmallDisk(QString folder, qint64 bytes) : m_folder(std::move(folder)) {
    QDir().mkpath(m_folder);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted =
        ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, options.constData()) == 0;
    EXPECT_TRUE(m_mounted) << "mount: " << std::strerror(errno);
}

// MNT_DETACH takes the mount out of the tree even while files on it are still open, where a plain
// unmount would fail as busy.
SmallDisk::~SmallDisk() {
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
}

// Counts the blocks open to unprivileged users: 128 blocks of 4096 bytes give 524288. It is -1
// when the folder cannot be queried.
qint64 SmallDisk::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(m_folder).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

void SmallDisk::fill(qint64 leave) {
    const QByteArray filler = QFile::encodeName(m_folder + QString::fromLatin1(kFillerName));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // Grown in steps until nothing more fits: the last step may be refused whole.
    off_t size = 0;
    // With 1 MiB free and 64 KiB to leave, the first step is 983040 bytes; if that is refused,
    // 491520 is tried, and so on down to 4096. Free space is read again before each attempt, so
    // the filler does not eat into what should be left. Stopping at 4096 is why the check below
    // allows some slack.
    for (qint64 step = freeBytes() - leave; step >= 4096; step /= 2) {
        while (freeBytes() - step >= leave && ::fallocate(fd, 0, size, step) == 0) {
            size += step;
        }
    }
    ::close(fd);
    EXPECT_LT(freeBytes(), leave + 8192);
}

// fill() has closed its descriptor, so removing the name is enough to give the blocks back.
void SmallDisk::makeRoom() {
    ::unlink(QFile::encodeName(m_folder + QString::fromLatin1(kFillerName)).constData());
}

} // namespace kelvory::test
