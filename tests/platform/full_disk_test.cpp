// The files the program replaces (the secure store, the preferences) and its SQLite files on a
// real full disk and a real read-only disk: a refused write is thrown with a code that names
// the condition, the file before it stays whole and reads again once the disk is writable, and
// a value the file already holds is not written again. Then the write function's seam, and the
// previous copy that a damaged store falls back to.
#include "platform/encrypted_file_secret_store.h"
#include "platform/preferences_store.h"
#include "platform/private_file.h"
#include "platform/sqlite_database.h"

#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/tmpfs_disk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace kelvory;
using test::await;

namespace {

enum class Refusal { full, readOnly };

struct RefusalCase {
    const char* what;
    Refusal refusal;
    const char* code;
};

// Each row is run by all three FullDisk tests, so a new row must hold for the secure store, the
// preferences and SQLite alike. The code is compared with the one carried by the caught failure.
const RefusalCase kRefusals[] = {
    {"a full disk", Refusal::full, "disk_full"},
    {"a read-only disk", Refusal::readOnly, "read_only_place"},
};

// Anything other than full takes the read-only branch, so a third Refusal value needs its own
// branch both here and in allow().
void refuse(test::TmpfsDisk& disk, Refusal refusal) {
    if (refusal == Refusal::full) {
        disk.fill();
    } else {
        disk.makeReadOnly();
    }
}

// Undoes refuse() and must be given the same Refusal, since each branch lifts only its own
// condition.
void allow(test::TmpfsDisk& disk, Refusal refusal) {
    if (refusal == Refusal::full) {
        disk.freeSpace();
    } else {
        disk.makeWritable();
    }
}

// A file that cannot be opened and an empty file both come back as empty bytes, so a caller that
// compares two readings has to know that the first was not empty.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, so a leftover working file whose name starts with a dot would still
// show up.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(FullDisk, TheSecureStoreRefusesAChangeAndStaysWholeThenReadsOnceTheDiskIsWritable) {
    // Asked before any disk is made; on false the test ends here with none of its expectations
    // run.
    if (!test::onSmallDisk()) {
        return;
    }
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        // A new disk for each pass, so the refusal of one case cannot carry over into the next.
        test::TmpfsDisk disk;
        const auto keyring = std::make_shared<test::MemoryKeyring>();
        const QString path = disk.filePath(QStringLiteral("secure_store.bin"));
        {
            // This store is gone before the disk starts to refuse. The salt is never changed
            // afterwards, so reading it at the end shows that a refused change to one entry leaves
            // the others whole.
            EncryptedFileSecretStore store(keyring, path);
            await(store.write(QStringLiteral("standalone_salt"), QStringLiteral("salt-1")));
            await(store.write(QStringLiteral("theme_mode"), QStringLiteral("light")));
        }
        const QByteArray before = bytesOf(path);
        // Without this, two failed reads would compare as equal below and the check that the file
        // is unchanged would prove nothing.
        ASSERT_FALSE(before.isEmpty());

        refuse(disk, c.refusal);
        EncryptedFileSecretStore store(keyring, path);
        EXPECT_EQ(test::failureOf([&] {
                      await(store.write(QStringLiteral("theme_mode"), QStringLiteral("dark")));
                  }).code,
                  c.code);
        // The value the file holds: nothing to write, so nothing to refuse.
        EXPECT_EQ(test::failureOf([&] {
                      // Comes after the refused "dark" on the same store: had that value stayed in
                      // memory, "light" would count as a change, need a write and be refused.
                      await(store.write(QStringLiteral("theme_mode"), QStringLiteral("light")));
                  }).code,
                  "");
        EXPECT_EQ(bytesOf(path), before) << "the store file is as it was";

        allow(disk, c.refusal);
        EncryptedFileSecretStore again(keyring, path);
        EXPECT_EQ(await(again.read(QStringLiteral("standalone_salt"))).value, "salt-1");
        EXPECT_EQ(await(again.read(QStringLiteral("theme_mode"))).value, "light");
        await(again.write(QStringLiteral("theme_mode"), QStringLiteral("dark")));
        // A third store does the reading, so "dark" has to come from the file and not from the
        // memory of the store that wrote it.
        EXPECT_EQ(await(EncryptedFileSecretStore(keyring, path).read(QStringLiteral("theme_mode"))).value,
                  "dark");
        // The values came from the store file itself; a refused write must not push the next
        // reader onto the previous copy.
        EXPECT_FALSE(again.restoredFromPreviousCopy());
    }
}

TEST(FullDisk, ThePreferencesKeepTheirValuesInForceAndOnDiskWhenAChangeIsRefused) {
    if (!test::onSmallDisk()) {
        return;
    }
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        test::TmpfsDisk disk;
        const QString path = disk.filePath(QStringLiteral("preferences.json"));
        auto prefs = await(FilePreferencesStore::open(path));
        await(prefs->writeString(QStringLiteral("backup_folder"), QStringLiteral("/home/ada/old")));
        const QByteArray before = bytesOf(path);

        refuse(disk, c.refusal);
        EXPECT_EQ(
            test::failureOf([&] {
                // The same open object goes through the refusal, so it must not take up the new
                // value before the write has succeeded; the read below would otherwise give
                // "/home/ada/new".
                await(prefs->writeString(QStringLiteral("backup_folder"), QStringLiteral("/home/ada/new")));
            }).code,
            c.code);
        EXPECT_EQ(prefs->readString(QStringLiteral("backup_folder")), "/home/ada/old");
        EXPECT_EQ(bytesOf(path), before);

        allow(disk, c.refusal);
        // Opened afresh, so this checks what the file holds, where the earlier read checked the
        // value in force.
        EXPECT_EQ(await(FilePreferencesStore::open(path))->readString(QStringLiteral("backup_folder")),
                  "/home/ada/old");
    }
}

TEST(FullDisk, SqliteNamesAFullAndAReadOnlyDiskByTheirOwnCodes) {
    if (!test::onSmallDisk()) {
        return;
    }
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        test::TmpfsDisk disk(1024);
        const QString path = disk.filePath(QStringLiteral("vault.db"));
        // The table is created without IF NOT EXISTS, so the first callback may run only for a new
        // file; the later opens of the same path depend on that. The upgrade callback has nothing
        // to do.
        const auto open = [&] {
            return std::make_unique<SqliteDatabase>(
                path, 1, [](SqliteConnection& db) { db.execute(QStringLiteral("CREATE TABLE t (v BLOB)")); },
                [](SqliteConnection&, int, int) {});
        };
        {
            auto db = open();
            await(db->execute(QStringLiteral("INSERT INTO t VALUES (?)"), {QByteArray(1000, 'a')}));
            await(db->close());
        }
        // A read-only remount waits for no file open for writing: the database is closed first.
        refuse(disk, c.refusal);
        // Opening stands outside failureOf, so it has to succeed on the refusing disk; only the
        // insert is expected to fail.
        auto db = open();
        EXPECT_EQ(
            test::failureOf([&] {
                // The blob is far larger than the room left in the pages of a one-row database, so
                // the file would have to grow to take it.
                await(db->execute(QStringLiteral("INSERT INTO t VALUES (?)"), {QByteArray(600'000, 'b')}));
            }).code,
            c.code);
        await(db->close());
        allow(disk, c.refusal);
        // One row and not two: the row from before the refusal is kept and nothing of the failed
        // insert remains.
        EXPECT_EQ(await(open()->query(QStringLiteral("SELECT count(*) FROM t"))).rows[0][0],
                  SqlValue(std::int64_t(1)));
    }
}

// The errors are injected, so a plain temporary folder will do. ENOSPC and EDQUOT share one code,
// EROFS and EACCES another, and EIO gets the general write failure.
TEST(ReplacedFile, AFailureTheDiskReportsOnlyAsTheBytesReachItLeavesTheOldFileAndIsNamed) {
    struct Case {
        int error;
        const char* code;
    };
    for (const bool unnamed : {true, false}) {
        // Runs all five errors with unnamed working files and then with named ones, since each way
        // has its own clean-up to get right.
        setPrivateFileUnnamedFilesForTesting(unnamed);
        for (const Case& c :
             {Case{ENOSPC, "disk_full"}, Case{EDQUOT, "disk_full"}, Case{EROFS, "read_only_place"},
              Case{EACCES, "read_only_place"}, Case{EIO, "file_write_failed"}}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed: " : "named: ") + std::strerror(c.error));
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("secure_store.bin"));
            writePrivateFileAtomically(path, "old bytes");
            // Set after the first write, so "old bytes" is in place by an ordinary write and the
            // failure meets the replacement.
            failNextPrivateFileWriteForTesting(c.error);
            EXPECT_EQ(test::failureOf([&] { writePrivateFileAtomically(path, "new bytes"); }).code, c.code);
            EXPECT_EQ(bytesOf(path), "old bytes");
            EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("secure_store.bin")})
                << "no working file";
        }
    }
    // The setting outlasts the loop, which leaves it at false; later tests in the process would
    // otherwise run with named files.
    setPrivateFileUnnamedFilesForTesting(true);
}

TEST(ReplacedFile, TheStoreThrowsTheDisksRefusalOnAndKeepsItsValues) {
    QTemporaryDir dir;
    const auto keyring = std::make_shared<test::MemoryKeyring>();
    const QString path = dir.filePath(QStringLiteral("secure_store.bin"));
    EncryptedFileSecretStore store(keyring, path);
    await(store.write(QStringLiteral("access_token"), QStringLiteral("token-1")));
    failNextPrivateFileWriteForTesting(ENOSPC);
    EXPECT_EQ(test::failureOf([&] {
                  await(store.write(QStringLiteral("access_token"), QStringLiteral("token-2")));
              }).code,
              "disk_full");
    // A new store shows what the file holds; the read after it asks the store that failed, whose
    // memory must not have moved on to "token-2".
    EXPECT_EQ(await(EncryptedFileSecretStore(keyring, path).read(QStringLiteral("access_token"))).value,
              "token-1");
    EXPECT_EQ(await(store.read(QStringLiteral("access_token"))).value, "token-1");
}

TEST(ReplacedFile, ADamagedStoreFallsBackToItsPreviousCopyAndIsMendedFromIt) {
    QTemporaryDir dir;
    const auto keyring = std::make_shared<test::MemoryKeyring>();
    const QString path = dir.filePath(QStringLiteral("secure_store.bin"));
    {
        EncryptedFileSecretStore store(keyring, path);
        // Only this older entry is checked after the fallback; the test makes no promise about
        // theme_mode, the last one written.
        await(store.write(QStringLiteral("standalone_salt"), QStringLiteral("salt-1")));
        await(store.write(QStringLiteral("theme_mode"), QStringLiteral("dark")));
    }
    // The damage below empties the store file, so without a copy there would be nothing to
    // restore.
    ASSERT_TRUE(QFile::exists(EncryptedFileSecretStore::previousCopyPath(path)));
    // As a version without the checked write left it on a full disk.
    QFile(path).resize(0);

    EncryptedFileSecretStore store(keyring, path);
    EXPECT_NO_THROW(await(store.probe()));
    EXPECT_TRUE(store.restoredFromPreviousCopy());
    EXPECT_EQ(await(store.read(QStringLiteral("standalone_salt"))).value, "salt-1");
    EXPECT_FALSE(bytesOf(path).isEmpty()) << "the store file is written again from the copy";
    // The flag belongs to each store object: this one finds the mended file whole, so it reads the
    // salt without falling back.
    EncryptedFileSecretStore mended(keyring, path);
    EXPECT_EQ(await(mended.read(QStringLiteral("standalone_salt"))).value, "salt-1");
    EXPECT_FALSE(mended.restoredFromPreviousCopy());

    // Both damaged: the failure stands, nothing is made up.
    QFile(path).resize(0);
    // The copy is cut to three bytes while the store file is empty, so the two are damaged in
    // different ways.
    QFile(EncryptedFileSecretStore::previousCopyPath(path)).resize(3);
    // A failed read is reported in the result and not thrown, which keeps an unreadable store
    // distinct from one that holds no salt.
    EXPECT_TRUE(
        await(EncryptedFileSecretStore(keyring, path).read(QStringLiteral("standalone_salt"))).isFailed());
}
