// The write of an export or a backup killed with SIGKILL part way: the user's folder then holds
// the old file or the whole new one, never a file at mode 0, and whatever working file the kill
// left is gone after the next write to that folder or the next start.
#include "platform/private_file.h"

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
const char* const kJournalVariable = "KELVORY_WRITE_CHILD_JOURNAL";
const char* const kStepVariable = "KELVORY_WRITE_KILL_AT";
const char* const kNamedVariable = "KELVORY_WRITE_NAMED_ONLY";
const QString kTarget = QStringLiteral("export.json");
const qsizetype kSize = 32 * 1024 * 1024;

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Run only as the child of the test below: writes the target again and again until killed,
// by the parent or at the step it names.
TEST(InterruptedWriteChild, WritesUntilKilled) {
    const QByteArray folder = qgetenv(kDirVariable);
    if (folder.isEmpty()) {
        GTEST_SKIP() << "run by InterruptedWriteTest";
    }
    setPrivateWriteJournal(QString::fromUtf8(qgetenv(kJournalVariable)));
    setPrivateFileUnnamedFilesForTesting(qgetenv(kNamedVariable).isEmpty());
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

TEST(InterruptedWriteTest, AKillAtAnyStepLeavesNoFileAtModeZeroAndNoLeftoverAfterTheNextWriteOrStart) {
    struct Case {
        const char* name;
        const char* step; // none: killed by the parent while the bytes are written
        bool named;       // the way of file systems without unnamed files
    };
    const std::vector<Case> cases{
        {"part way through the bytes", "", false},
        {"once the write is noted", "noted", false},
        {"once the bytes are on disk", "written", false},
        {"once the working name is made", "linked", false},
        {"once the working file is the target", "renamed", false},
        {"named: part way through the bytes", "", true},
        {"named: once the working file is made", "created", true},
        {"named: once the bytes are on disk", "written", true},
        {"named: once the working file is the target", "renamed", true},
    };
    for (const bool nextStart : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (nextStart ? ", then the next start" : ", then the next write"));
            QTemporaryDir folder;
            QTemporaryDir journal;
            const QString target = folder.filePath(kTarget);
            {
                QFile old(target);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                old.write("the last export");
            }
            const int oldMode = modeOf(target);
            const auto others = [&] {
                QStringList names = filesIn(folder.path());
                names.removeAll(kTarget);
                return names;
            };

            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kDirVariable), folder.path());
            env.insert(QString::fromLatin1(kJournalVariable), journal.path());
            env.insert(QString::fromLatin1(kStepVariable), QString::fromLatin1(c.step));
            env.insert(QString::fromLatin1(kNamedVariable), c.named ? QStringLiteral("1") : QString());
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

            // The old file or the whole new one, which only its owner reads.
            QFile result(target);
            ASSERT_TRUE(result.open(QIODevice::ReadOnly));
            const qint64 size = result.size();
            if (size == kSize) {
                EXPECT_EQ(modeOf(target), 0600);
            } else {
                EXPECT_EQ(result.readAll(), "the last export");
                EXPECT_EQ(modeOf(target), oldMode);
            }
            // A working file the kill left is private too, and named for what it is.
            for (const QString& name : others()) {
                EXPECT_EQ(modeOf(folder.filePath(name)), 0600) << name.toStdString();
                EXPECT_TRUE(name.startsWith(kTarget + QStringLiteral(".kelvory-"))) << name.toStdString();
            }

            if (nextStart) {
                setPrivateWriteJournal(journal.path());
                cleanInterruptedPrivateWrites();
                setPrivateWriteJournal({});
                EXPECT_EQ(filesIn(journal.path()), QStringList{});
                EXPECT_EQ(filesIn(folder.path()), QStringList{kTarget});
            } else {
                writePrivateFileAtomically(folder.filePath(QStringLiteral("another.csv")), "x");
                EXPECT_EQ(filesIn(folder.path()), (QStringList{QStringLiteral("another.csv"), kTarget}));
            }
        }
    }
}

// What the earlier way of writing left beside a target, unreadable, goes with the next write of
// that target; the user's own files of similar names stay.
TEST(InterruptedWriteTest, TheNextWriteRemovesOnlyLeftoversOfWrites) {
    QTemporaryDir folder;
    const auto make = [&](const QString& name, QFile::Permissions mode) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plaintext");
        file.close();
        ASSERT_TRUE(file.setPermissions(mode));
    };
    const QFile::Permissions none;
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    make(kTarget, owner);
    make(kTarget + ".Ab12Cd", none);                  // the earlier working file
    make(kTarget + ".Ab12Cd.bak", none);              // not a working name
    make(kTarget + ".notes", owner);                  // the user's own
    make(QStringLiteral("other.json.Zz99Yy"), owner); // readable: not a leftover
    make(QStringLiteral("a.kelvory-abcdefghijkl.part"), owner);
    make(QStringLiteral("a.kelvory-abc.part"), owner); // not a working name

    writePrivateFileAtomically(folder.filePath(kTarget), "new");
    EXPECT_EQ(filesIn(folder.path()), (QStringList{"a.kelvory-abc.part", kTarget, kTarget + ".Ab12Cd.bak",
                                                   kTarget + ".notes", "other.json.Zz99Yy"}));
    QFile written(folder.filePath(kTarget));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "new");
    EXPECT_EQ(modeOf(folder.filePath(kTarget)), 0600);
}
