#include "core/secure_file_deleter.h"
#include "core/work_folder.h"

#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"

#include "platform/app_paths.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <sys/stat.h>

using namespace kelvory;
using test::await;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class SecureFileDeleterTest : public test::PrivateAppDirs {
protected:
    QStringList log;
    void SetUp() override {
        PrivateAppDirs::SetUp();
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
        setLogSink([this](const QString& l) { log << l; });
    }
    void TearDown() override {
        setLogSink({});
        PrivateAppDirs::TearDown();
    }
};

} // namespace

TEST_F(SecureFileDeleterTest, DeletesEmptyAndFullFilesAndReportsMissingOnesQuietly) {
    const QString empty = dir.filePath("empty");
    const QString full = dir.filePath("full");
    writeFile(empty, {});
    writeFile(full, QByteArray(200 * 1024 + 7, 's')); // more than one chunk
    EXPECT_TRUE(await(SecureFileDeleter::deleteFile(empty)));
    EXPECT_TRUE(await(SecureFileDeleter::deleteFile(full, 3)));
    EXPECT_FALSE(QFile::exists(empty));
    EXPECT_FALSE(QFile::exists(full));
    EXPECT_FALSE(await(SecureFileDeleter::deleteFile(full)));
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(SecureFileDeleterTest, ASymbolicLinkIsRemovedWithoutTouchingItsTarget) {
    const QString target = dir.filePath("target");
    writeFile(target, "keep me");
    const QString linkPath = app_paths::appTempDir() + "/link";
    ASSERT_TRUE(QFile::link(target, linkPath));
    EXPECT_FALSE(await(SecureFileDeleter::deleteFile(linkPath)));
    EXPECT_FALSE(QFileInfo(linkPath).isSymLink());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("[SecureFileDeleter] deleteFile failed: "));
}

TEST_F(SecureFileDeleterTest, CleanTempDirEmptiesOnlyTheAppsPrivateFolder) {
    EXPECT_EQ(await(SecureFileDeleter::cleanTempDir()), 0); // no folder yet
    const QString ours = app_paths::appTempDir();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ours).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The clean of start-up, lock and sign-out, and the one at quit that runs to its end on
    // the calling thread, without an event loop.
    const std::pair<const char*, std::function<int()>> cleans[] = {
        {"asynchronous", [] { return await(SecureFileDeleter::cleanTempDir()); }},
        {"at quit", [] { return SecureFileDeleter::cleanTempDirNow(); }},
    };
    for (const auto& [what, clean] : cleans) {
        SCOPED_TRACE(what);
        writeFile(app_paths::createAppTempFile("kelvory_backup.db"), "backup");
        writeFile(app_paths::createAppTempFile("invoice.pdf"), "attachment");
        EXPECT_THROW(app_paths::createAppTempFile("invoice.pdf"), AppError);
        EXPECT_THROW(app_paths::createAppTempFile("../escape"), AppError);
        // Opened attachments sit in folders of their own; a link out of the folder is removed,
        // never followed.
        QDir().mkpath(ours + "/open-1/deeper");
        writeFile(ours + "/open-1/inner", "x");
        writeFile(ours + "/open-1/deeper/innermost", "y");
        const QString foreign = dir.filePath("tmp/someone-elses.txt");
        writeFile(foreign, "other program");
        ASSERT_TRUE(QFile::link(dir.filePath("tmp"), ours + "/linked-folder"));
        ASSERT_TRUE(QFile::link(foreign, ours + "/open-1/linked-file"));

        EXPECT_EQ(clean(), 4);
        EXPECT_TRUE(QFile::exists(foreign));
        {
            QFile f(foreign);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "other program");
        }
        EXPECT_TRUE(
            QDir(ours).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        EXPECT_TRUE(QDir(ours).exists());
    }
}

TEST_F(SecureFileDeleterTest, AFolderThatIsNotPrivateIsRefusedAndLogged) {
    const QString ours = app_paths::appTempDirPath();
    ASSERT_TRUE(QDir().mkpath(ours));
    ::chmod(QFile::encodeName(ours).constData(), 0755);
    writeFile(ours + "/planted", "x");
    EXPECT_EQ(await(SecureFileDeleter::cleanTempDir()), 0);
    EXPECT_TRUE(QFile::exists(ours + "/planted"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("[SecureFileDeleter] cleanTempDir failed: Exception: unsafe_temp_dir"));
    EXPECT_THROW(app_paths::createAppTempFile("x"), AppError);
}

TEST_F(SecureFileDeleterTest, AHeldWorkFolderOutlivesACleanAndALeftOverOneDoesNot) {
    const QString ours = app_paths::appTempDir();
    // What a crashed job left: a folder of the same kind that nobody holds.
    ASSERT_TRUE(QDir().mkpath(ours + "/work-crashed"));
    writeFile(ours + "/work-crashed/copy.db", "old copy");
    {
        WorkFolder first;
        WorkFolder second;
        EXPECT_NE(first.path(), second.path());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(first.path()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        writeFile(first.filePath("copy.db"), "in use");
        writeFile(second.filePath("copy.db"), "in use too");

        EXPECT_EQ(await(SecureFileDeleter::cleanTempDir()), 1);
        EXPECT_FALSE(QFileInfo::exists(ours + "/work-crashed"));
        EXPECT_TRUE(QFileInfo::exists(first.filePath("copy.db")));
        EXPECT_TRUE(QFileInfo::exists(second.filePath("copy.db")));

        await(first.remove());
        EXPECT_FALSE(QFileInfo::exists(first.path()));
        // `second` goes unremoved: its destructor empties and releases it.
    }
    EXPECT_TRUE(QDir(ours).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}
