// The write of an export or a backup killed with SIGKILL part way: the user's folder then holds
// the old file or the whole new one, and no working file anybody could read.
#include "exchange/private_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

using namespace kelvory;

namespace {

const char* const kDirVariable = "KELVORY_WRITE_CHILD_DIR";
const char* const kStepVariable = "KELVORY_WRITE_KILL_AT";
const QString kTarget = QStringLiteral("export.json");
const qsizetype kSize = 32 * 1024 * 1024;

} // namespace

// Run only as the child of the test below: writes the target again and again until killed,
// by the parent or at the step it names.
TEST(InterruptedWriteChild, WritesUntilKilled) {
    const QByteArray folder = qgetenv(kDirVariable);
    if (folder.isEmpty()) {
        GTEST_SKIP() << "run by InterruptedWriteTest";
    }
    const QByteArray killAt = qgetenv(kStepVariable);
    if (!killAt.isEmpty()) {
        setPrivateFileStepHookForTesting([killAt](const char* step) {
            if (killAt == step) {
                std::raise(SIGKILL);
            }
        });
    }
    const QByteArray bytes(kSize, 'p');
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) {
        writePrivateFileAtomically(QString::fromUtf8(folder) + QLatin1Char('/') + kTarget, bytes);
    }
}

TEST(InterruptedWriteTest, AKillWhileWritingLeavesTheOldFileOrTheNewOneAndNothingReadable) {
    struct Case {
        const char* name;
        const char* step; // none: killed by the parent while the bytes are written
    };
    const std::vector<Case> cases{{"part way through the bytes", ""},
                                  {"once the bytes are on disk", "written"},
                                  {"once the working name is made", "linked"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString target = folder.filePath(kTarget);
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the last export");
        }
        const auto others = [&] {
            QStringList names = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            names.removeAll(kTarget);
            return names;
        };

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kDirVariable), folder.path());
        env.insert(QString::fromLatin1(kStepVariable), QString::fromLatin1(c.step));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=InterruptedWriteChild.WritesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted(30000));
        if (QByteArray(c.step).isEmpty()) {
            QByteArray out;
            while (!out.contains("writing\n") && child.state() == QProcess::Running) {
                child.waitForReadyRead(1000);
                out += child.readAllStandardOutput();
            }
            // Killed as soon as a working file shows, or a while into the writes when none does.
            QElapsedTimer waited;
            waited.start();
            while (others().isEmpty() && waited.elapsed() < 1500) {
                QThread::msleep(1);
            }
            child.kill();
        }
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

        QFile result(target);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        const qint64 size = result.size();
        EXPECT_TRUE(size == kSize || result.readAll() == "the last export") << size;
        for (const QString& name : others()) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder.filePath(name)).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0u) << name.toStdString() << " can be read";
        }
    }
}
