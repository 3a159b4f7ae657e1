/*
 * Checks that the folders and files the app makes can be reached by their owner alone, whatever
 * the umask. The fixture clears the umask and gives each test a temporary folder; the tests then
 * create app folders, databases and a secret store there and read the modes back with stat. Paths
 * that already exist with wider modes must be narrowed when they are used again.
 */
#include "platform/app_paths.h"
#include "platform/encrypted_file_secret_store.h"
#include "platform/sqlite_database.h"

#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvory;
using test::await;

namespace {

unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Equal to neither 0600 nor 0700, so a missing file fails a check for those modes and can
        // still be told apart where it is allowed.
        return 01000; // missing
    }
    return st.st_mode & 07777;
}

// The most permissive umask, so any mode that is not set explicitly shows.
class FileModes : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The umask belongs to the whole process. With 077 in force a file created as 0666 would come
    // out as 0600 and hide a missing mode; with 0 it stays 0666.
    mode_t previous = ::umask(0);
    ~FileModes() override {
        ::umask(previous);
        // The roots may point into dir, which is deleted once this destructor has run.
        app_paths::setRootsForTesting({}, {});
    }
    QString at(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(FileModes, AppFoldersArePrivateAndOlderOpenOnesAreNarrowed) {
    app_paths::setRootsForTesting(at("data/kelvory"), at("tmp"));
    EXPECT_EQ(modeOf(app_paths::databasesDir()), 0700u);
    EXPECT_EQ(modeOf(at("data/kelvory")), 0700u);

    ::chmod(QFile::encodeName(at("data/kelvory")).constData(), 0755);
    ::chmod(QFile::encodeName(at("data/kelvory/databases")).constData(), 0777);
    // Called for its effect on folders that already exist: both the parent and the child must be
    // narrowed.
    app_paths::databasesDir();
    EXPECT_EQ(modeOf(at("data/kelvory")), 0700u);
    EXPECT_EQ(modeOf(at("data/kelvory/databases")), 0700u);
}

TEST_F(FileModes, DatabaseFilesAndTheirSideFilesAreReadableByTheOwnerOnly) {
    const QString path = at("vault_cache.db");
    {
        SqliteDatabase db(path, 1,
                          [](SqliteConnection& c) { c.execute(QStringLiteral("CREATE TABLE t (v)")); }, {});
        await(db.ensureOpen());
        EXPECT_EQ(modeOf(path), 0600u);
        await(db.query(QStringLiteral("PRAGMA journal_mode = WAL")));
        await(db.execute(QStringLiteral("INSERT INTO t VALUES ('x')")));
        // Checked while the database is open, because SQLite normally deletes both side files when
        // the last connection closes.
        EXPECT_EQ(modeOf(path + "-wal"), 0600u);
        EXPECT_EQ(modeOf(path + "-shm"), 0600u);
        // Closing moves the content of the WAL into the main file, so copying that one file below
        // takes table t along.
        await(db.close());
    }
    // A file and a leftover journal of an older version, made with the default modes.
    const QString old = at("standalone_vault.db");
    QFile::copy(path, old);
    ::chmod(QFile::encodeName(old).constData(), 0644);
    QFile journal(old + "-journal");
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.close();
    ::chmod(QFile::encodeName(old + "-journal").constData(), 0666);
    SqliteDatabase db(old, 1, {}, {});
    // The first statement opens the database, which is when the modes of the file and its journal
    // are put right.
    await(db.query(QStringLiteral("PRAGMA journal_mode = DELETE")));
    EXPECT_EQ(modeOf(old), 0600u);
    const unsigned journalMode = modeOf(old + "-journal");
    // SQLite may already have deleted the leftover journal, so a missing one is accepted too.
    EXPECT_TRUE(journalMode == 0600u || journalMode == 01000u) << std::oct << journalMode;
    await(db.execute(QStringLiteral("INSERT INTO t VALUES ('y')")));
    EXPECT_EQ(modeOf(old), 0600u);
}

TEST_F(FileModes, TheSecureStoreFileIsReadableByTheOwnerOnly) {
    auto keyring = std::make_shared<test::MemoryKeyring>();
    EncryptedFileSecretStore store(keyring, at("secure_store.bin"));
    await(store.write(QStringLiteral("user_email"), QStringLiteral("a@example.org")));
    EXPECT_EQ(modeOf(at("secure_store.bin")), 0600u);
    await(store.write(QStringLiteral("user_email"), QStringLiteral("b@example.org"))); // a rewrite too
    EXPECT_EQ(modeOf(at("secure_store.bin")), 0600u);
}
