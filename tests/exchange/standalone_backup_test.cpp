// Backup and restore of the standalone vault file: backups read by the sqlite3 tool and the
// independent peer, backups made by the peer restored here, crafted files refused with the
// vault untouched.
#include "tests/exchange/backup_fixture.h"
#include "tests/support/failures.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The restores below follow one order: stage the file, match a password against the staged copy,
// lock the vault, commit. The password step cannot be left out, as the commit answers
// "wrong_password" without it.
class StandaloneBackupTest : public BackupTestBase {
protected:
    // The vault file's bytes and the stored keys, to show later that a refused restore
    // touched none of them.
    struct Untouched {
        QByteArray file;
        std::optional<QString> salt;
        std::optional<QString> verifier;
        // Compares all three members. A key missing from the store equals only a key that was
        // missing before.
        bool operator==(const Untouched&) const = default;
    };
    Untouched vaultAsItIs() {
        return {bytesOf(standaloneDbPath()), stored("standalone_salt"), stored("standalone_verifier")};
    }
};

// Gives names instead of a count, so a failed check prints which file stayed behind. A folder that
// does not exist gives an empty list.
QStringList leftovers(const QString& folder) {
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        // Looks for the marks anywhere in the name, so companions such as a "-wal" beside a staged
        // file are found as well.
        if (name.contains(QLatin1String(".incoming")) || name.contains(QLatin1String(".restore")) ||
            name.startsWith(kVaultBackupFileName)) {
            out << name;
        }
    }
    return out;
}

} // namespace

TEST_F(StandaloneBackupTest, ABackupIsAWholeSqliteFileWithTheKeysThatThePeerOpens) {
    createVault(kOldPassword, {"Alpha", "Beta"});
    // The path the fake save dialog will answer with, in place of the suggested name.
    saveDialog->answer = files.filePath("chosen.db");

    const QString saved = await(backups().backupStandaloneVault());

    EXPECT_EQ(saved, files.filePath("chosen.db"));
    // One element means that the dialog was opened once, with this title and this suggested file
    // name.
    EXPECT_EQ(saveDialog->asked, QStringList{"save_vault_backup / kelvory_backup.db"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &st), 0);
    // The mask drops the file type bits. Nobody but the owner may read the file, since it carries
    // the salt and the verifier beside the items.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sql(saved, "PRAGMA integrity_check"), "ok");
    // Ordered by key, so the salt comes before the verifier whatever order they were written in.
    EXPECT_EQ(sql(saved, "SELECT key || '=' || value FROM backup_meta ORDER BY key"),
              "salt=" + *stored("standalone_salt") + "\nverifier=" + *stored("standalone_verifier"));
    EXPECT_EQ(sql(saved, "SELECT count(*) FROM items"), "2");
    // The peer gets just the password and the salt and works out the verifier by itself, so a
    // match shows that both sides derive the keys alike.
    const nlohmann::json read =
        runPeer(QStringLiteral("standalone_vault_peer.py"),
                {QStringLiteral("read"), saved, kOldPassword, *stored("standalone_salt")});
    EXPECT_EQ(QString::fromStdString(read["verifier"].get<std::string>()), *stored("standalone_verifier"));
    ASSERT_EQ(read["items"].size(), 2u);
    EXPECT_EQ(read["items"][0]["item"]["name"], "Beta");
    // The vault stays open and usable, and no working copy is left in the temporary folder.
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(vault().state()));
    // Saving needs a live database and the keys in memory, so this shows that the backup neither
    // closed nor locked the vault.
    await(vault().saveStandaloneItem(noteItem(QString(), "Gamma", "g")));
    EXPECT_EQ(leftovers(app_paths::appTempDirPath()), QStringList{});
}

TEST_F(StandaloneBackupTest, ABackupFailsWithoutKeysOrFileAndWhenTheDialogIsDismissed) {
    // Never set up: no dialog at all.
    EXPECT_EQ(failureOf([&] { await(backups().backupStandaloneVault()); }).code,
              "local_vault_not_initialised");
    // The missing keys must be noticed before the user is asked for a place to save.
    EXPECT_TRUE(saveDialog->asked.isEmpty());

    createVault(kOldPassword, {"Alpha"});
    // An empty answer stands for a dialog the user dismissed.
    saveDialog->answer.reset();
    const Failure cancelled = failureOf([&] { await(backups().backupStandaloneVault()); });
    EXPECT_EQ(cancelled.code, "backup_cancelled");
    EXPECT_EQ(leftovers(app_paths::appTempDirPath()), QStringList{});

    // Closed before it is removed, because an open connection could go on reading a deleted file.
    // The keys are still in the store, so the missing file is what gets reported.
    await(container->read(StandaloneVaultDbProvider)->closeStandaloneDb());
    QFile::remove(standaloneDbPath());
    EXPECT_EQ(failureOf([&] { await(backups().backupStandaloneVault()); }).code,
              "local_vault_database_not_found");
}

TEST_F(StandaloneBackupTest, ABackupFromAnotherInstallationOpensWithItsOwnPasswordAfterTheRestore) {
    // Backups of both schema versions have to restore.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const auto peer =
            peerBackup(QStringLiteral("peer%1.db").arg(version), {"From peer", "Second"}, version);
        createVault(kOldPassword, {"Local only"});
        // Junk left beside the vault file must not be applied to the restored one.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            QFile junk(standaloneDbPath() + QString::fromLatin1(suffix));
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write("junk");
        }

        StagedRestore staged = await(backups().stageRestore(peer.path));
        EXPECT_TRUE(staged.meta.carriesKeys());
        // The backup brings its own keys, so the current vault's password must fail on it. The
        // failed try must not spoil the staged restore either, since the right password is tried
        // on it next.
        EXPECT_FALSE(await(backups().checkRestorePassword(staged, kOldPassword)));
        EXPECT_TRUE(await(backups().checkRestorePassword(staged, kBackupPassword)));
        vault().lockStandaloneVault();
        await(backups().commitRestore(staged));

        // The keys have to change together with the file: with the old salt the restored items
        // could not be decrypted.
        EXPECT_EQ(stored("standalone_salt"), peer.salt);
        EXPECT_EQ(stored("standalone_verifier"), peer.verifier);
        for (const char* suffix : {"-wal", "-shm"}) {
            EXPECT_FALSE(QFileInfo::exists(standaloneDbPath() + QString::fromLatin1(suffix))) << suffix;
        }
        // An empty list means that the password no longer unlocks anything.
        EXPECT_EQ(unlockedNames(kOldPassword), QStringList{});
        EXPECT_EQ(unlockedNames(kBackupPassword), (QStringList{"From peer", "Second"}));
        EXPECT_EQ(leftovers(app_paths::appDataDir()), QStringList{});
        // The next round starts a new vault.
        vault().lockStandaloneVault();
        await(container->read(StandaloneVaultDbProvider)->closeStandaloneDb());
        QFile::remove(standaloneDbPath());
        // A new store forgets the restored keys. With them still there, the next round would not
        // begin as an installation that was never set up.
        store = std::make_shared<MemorySecretStore>();
        rebuild();
    }
}

TEST_F(StandaloneBackupTest, APlainCopyOfTheVaultRestoresOnlyWithTheCurrentPasswordAndKeepsTheKeys) {
    createVault(kOldPassword, {"Before"});
    // Closed first, so that the plain file copy below takes a finished database.
    await(container->read(StandaloneVaultDbProvider)->closeStandaloneDb());
    const QString copy = files.filePath("plain.db");
    ASSERT_TRUE(QFile::copy(standaloneDbPath(), copy));
    // Saved after the copy was taken, so the presence of "After" tells the live vault from the
    // restored one.
    await(vault().saveStandaloneItem(noteItem(QString(), "After", "a")));
    const auto salt = stored("standalone_salt");
    const auto verifier = stored("standalone_verifier");

    StagedRestore staged = await(backups().stageRestore(copy));
    // A plain copy has no backup_meta keys, so the password is judged by the salt and verifier
    // already in the store. That is why the vault's own password is the one that fits.
    EXPECT_FALSE(staged.meta.carriesKeys());
    EXPECT_FALSE(await(backups().checkRestorePassword(staged, kBackupPassword)));
    // A restore whose password never matched is refused, whatever the caller does.
    EXPECT_EQ(failureOf([&] { await(backups().commitRestore(staged)); }).code, "wrong_password");
    // The refused commit replaced nothing. The names come sorted, which puts "After" first
    // although it was saved last.
    EXPECT_EQ(unlockedNames(kOldPassword), (QStringList{"After", "Before"}));

    // Staged afresh after the refusal; the earlier staged restore is not used again.
    staged = await(backups().stageRestore(copy));
    ASSERT_TRUE(await(backups().checkRestorePassword(staged, kOldPassword)));
    vault().lockStandaloneVault();
    await(backups().commitRestore(staged));
    EXPECT_EQ(stored("standalone_salt"), salt);
    EXPECT_EQ(stored("standalone_verifier"), verifier);
    // "After" is gone because a restore replaces the whole file and does not merge the items.
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Before"});
}

TEST_F(StandaloneBackupTest, CraftedFilesAreRefusedAndTheVaultStaysAsItWas) {
    createVault(kOldPassword, {"Keep me"});
    const auto peer = peerBackup(QStringLiteral("good.db"), {"One"});
    // Enough rows for several pages, so one can be broken in the middle of the file.
    QString many = QStringLiteral("BEGIN;");
    // 300 rows of 400 characters are about 120,000 bytes, some 29 pages of 4096 bytes, which is
    // enough to reach the offset broken below.
    for (int i = 0; i < 300; ++i) {
        many += QStringLiteral("INSERT INTO items (id, enc_json, updated_at) VALUES ('x%1', '%2', 't');")
                    .arg(i)
                    .arg(QString(400, QLatin1Char('a' + i % 26)));
    }
    many += QStringLiteral("COMMIT;");

    struct Case {
        const char* name;
        QString statements; // run on a copy of the good backup; empty: the bytes below
        QByteArray bytes;
    };
    // The cases are built to break one rule at a time. The non-hexadecimal salt still has 32
    // characters, and the verifier with "*" keeps its length, so a length check alone would not
    // catch them. The version number and the columns have to agree, which is why a changed
    // user_version is enough for a refusal.
    const std::vector<Case> cases{
        {"a text file", {}, "just some text, not a database\n"},
        {"no items table", "DROP TABLE items;", {}},
        {"an extra table", "CREATE TABLE extra (x);", {}},
        {"a trigger", "CREATE TRIGGER t AFTER INSERT ON items BEGIN DELETE FROM folders; END;", {}},
        {"a view", "CREATE VIEW v AS SELECT * FROM items;", {}},
        {"a missing column", "ALTER TABLE items DROP COLUMN name_lower;", {}},
        {"an extra column", "ALTER TABLE folders ADD COLUMN extra TEXT;", {}},
        {"the columns of the other version", "PRAGMA user_version = 1;", {}},
        {"a newer version", "PRAGMA user_version = 3;", {}},
        {"no version", "PRAGMA user_version = 0;", {}},
        {"a short salt", "UPDATE backup_meta SET value = 'abc' WHERE key = 'salt';", {}},
        {"a salt that is not hexadecimal",
         "UPDATE backup_meta SET value = 'zz112233445566778899aabbccddeeff' WHERE key = 'salt';",
         {}},
        {"a verifier of the wrong length",
         "UPDATE backup_meta SET value = 'AAAA' WHERE key = 'verifier';",
         {}},
        {"a verifier that is not base64",
         "UPDATE backup_meta SET value = replace(value, substr(value, 1, 1), '*') WHERE key = 'verifier';",
         {}},
        {"a salt that is not text", "UPDATE backup_meta SET value = x'00112233' WHERE key = 'salt';", {}},
        // A TEXT PRIMARY KEY admits NULL, and the vault never shows a row without its id.
        {"an item without an id",
         "UPDATE items SET id = NULL WHERE rowid = (SELECT min(rowid) FROM items);",
         {}},
        {"a folder without an id", "INSERT INTO folders (id, enc_json) VALUES (NULL, 'x');", {}},
        {"a corrupt page", many, {}},
    };
    // Taken once before the loop and compared once after it, so the final check covers all the
    // refused files together.
    const Untouched before = vaultAsItIs();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.filePath(QStringLiteral("bad%1.db").arg(++n));
        // No statements means that the case is raw bytes and not a changed copy of the good
        // backup.
        if (c.statements.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        } else {
            ASSERT_TRUE(QFile::copy(peer.path, path));
            // QFile::copy carries over the source's permissions, and the statements need a file
            // they can write to.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            sql(path, c.statements);
        }
        // The case is picked by its name, so this text and the one in the table have to change
        // together.
        if (QString::fromLatin1(c.name) == QLatin1String("a corrupt page")) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_GT(f.size(), 20 * 4096);
            // Offset 40,960 is the start of the eleventh page. The 600 bytes overwrite its header
            // as well as part of its content, while the schema at the front of the file stays
            // readable.
            f.seek(10 * 4096);
            f.write(QByteArray(600, '\xA5'));
        }
        // Refused while staging, before any password is asked for, and with one code whatever the
        // reason.
        EXPECT_EQ(failureOf([&] { await(backups().stageRestore(path)); }).code, "not_a_vault_backup");
        EXPECT_EQ(leftovers(app_paths::appDataDir()), QStringList{});
    }
    EXPECT_EQ(failureOf([&] { await(backups().stageRestore(files.filePath("missing.db"))); }).code,
              "not_a_vault_backup");
    // Here the path is a folder, which exists but cannot be a database.
    EXPECT_EQ(failureOf([&] { await(backups().stageRestore(files.path())); }).code, "not_a_vault_backup");

    EXPECT_TRUE(vaultAsItIs() == before);
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(vault().state()));
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Keep me"});
}

TEST_F(StandaloneBackupTest, ASwapThatFailsPutsTheOldKeysBackAndKeepsTheOldVault) {
    createVault(kOldPassword, {"Old"});
    const auto peer = peerBackup(QStringLiteral("peer.db"), {"New"});
    const auto saltBefore = stored("standalone_salt");
    StagedRestore staged = await(backups().stageRestore(peer.path));
    ASSERT_TRUE(await(backups().checkRestorePassword(staged, kBackupPassword)));
    // The hook runs inside the commit at each named step. This step comes after the new salt and
    // verifier are stored and before the file is renamed, so the failure strikes with new keys
    // beside an old vault file.
    setRestoreStepHookForTesting([](const char* step) {
        if (QByteArray(step) == "companions_removed") {
            throw AppError(QStringLiteral("file_write_failed"), QStringLiteral("test"));
        }
    });
    vault().lockStandaloneVault();
    EXPECT_EQ(failureOf([&] { await(backups().commitRestore(staged)); }).code, "file_write_failed");
    // Cleared at once: the hook is set through a free function and not through the fixture, and a
    // later commit would throw as well.
    setRestoreStepHookForTesting({});

    // The commit has to undo its key changes itself; otherwise the old file would be left with the
    // backup's salt and its password would no longer open it.
    EXPECT_EQ(stored("standalone_salt"), saltBefore);
    EXPECT_EQ(leftovers(app_paths::appDataDir()), QStringList{});
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Old"});
}

namespace {

// A file written through the sqlite3 C API, as a hostile maker would: each statement as given.
void writeWithSqlite(const QString& path, const QString& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* error = nullptr;
    // Runs the statements in order and stops at the first one that fails.
    const int rc = sqlite3_exec(db, statements.toUtf8().constData(), nullptr, nullptr, &error);
    // Copied before the message is freed. Freeing a null pointer is harmless, so success needs no
    // branch of its own.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    // Closed before the result is asserted, so a failed script does not leave a connection open. A
    // clean close also removes the write-ahead log of the case in WAL mode.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

bool hasCompanions(const QString& path) {
    return QFileInfo::exists(path + "-wal") || QFileInfo::exists(path + "-shm") ||
           QFileInfo::exists(path + "-journal");
}

} // namespace

TEST_F(StandaloneBackupTest, WhatABackupDeclaresBesideItsRowsNeverReachesTheRestoredVault) {
    createVault(kOldPassword, {"Mine"});
    const auto peer = peerBackup(QStringLiteral("good.db"), {"One"});
    // The schema of a vault the app made itself is what the staged copies must match below,
    // whatever the crafted file declared.
    const QString appSchema =
        sql(standaloneDbPath(), "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    const QString appColumns = "id, enc_json, updated_at, type, folder_id, favorite, name_lower, meta_ready";
    const QString appItems =
        "CREATE TABLE items (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL, updated_at TEXT "
        "NOT NULL, type INTEGER, folder_id TEXT, favorite INTEGER NOT NULL DEFAULT 0, "
        "name_lower TEXT, meta_ready INTEGER NOT NULL DEFAULT 0);";
    struct Case {
        const char* name;
        QString journal; // run first, outside the copy
        QString items;   // the items table as the file declares it
        QString extra;   // run after the rows are in
        // False means that the rows are sound and the restore must succeed without taking over the
        // file's own declarations.
        bool refused;
    };
    // In the accepted cases the harm would come later. With the unique index on length(id) > 0, an
    // expression that is 1 for any non-empty id, the backup's single item fits and a second would
    // fail. CHECK(0) would likewise stop each later save. The refused cases have rows that cannot
    // be carried over: a repeated id, and item text stored as a blob.
    const std::vector<Case> cases{
        {"a check that fails every later save", "",
         "CREATE TABLE items (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL CHECK(0), updated_at TEXT NOT "
         "NULL, "
         "type INTEGER, folder_id TEXT, favorite INTEGER NOT NULL DEFAULT 0, name_lower TEXT, "
         "meta_ready INTEGER NOT NULL DEFAULT 0);",
         "", false},
        {"no primary key and no column types", "", "CREATE TABLE items (" + appColumns + ");", "", false},
        {"an expression index that lets one row in", "", appItems,
         "CREATE UNIQUE INDEX one_row ON items(length(id) > 0);", false},
        {"a header in WAL mode", "PRAGMA journal_mode = WAL;", appItems, "", false},
        {"a second row of the same id", "", "CREATE TABLE items (" + appColumns + ");",
         "INSERT INTO items SELECT * FROM peer.items;", true},
        {"an item of another kind", "", "CREATE TABLE items (" + appColumns + ");",
         "UPDATE items SET enc_json = CAST(enc_json AS BLOB);", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.filePath(QStringLiteral("hostile%1.db").arg(++n));
        // The order matters. The peer file is attached before its rows are copied, the check
        // constraints are ignored before the first insert or CHECK(0) would refuse it, and the
        // extra statements run before the detach because one of them reads peer.items again.
        // SELECT * fits because the columns are declared in the peer's order.
        writeWithSqlite(path, c.journal + "ATTACH '" + peer.path +
                                  "' AS peer; PRAGMA ignore_check_constraints = 1; " + c.items +
                                  "CREATE TABLE folders (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL);"
                                  "CREATE TABLE backup_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                  "INSERT INTO items SELECT * FROM peer.items;"
                                  "INSERT INTO backup_meta SELECT * FROM peer.backup_meta;" +
                                  c.extra + "DETACH peer; PRAGMA user_version = 2;");
        // Makes sure that a companion found later was not left by the crafting itself.
        ASSERT_FALSE(hasCompanions(path));
        if (!c.refused) {
            // The inspection itself leaves nothing beside the file it reads.
            EXPECT_NO_THROW(inspectVaultBackup(path));
            EXPECT_FALSE(hasCompanions(path));
        }
        if (c.refused) {
            EXPECT_EQ(failureOf([&] { await(backups().stageRestore(path)); }).code, "not_a_vault_backup");
            EXPECT_EQ(leftovers(app_paths::appDataDir()), QStringList{});
            continue;
        }
        StagedRestore staged = await(backups().stageRestore(path));
        EXPECT_FALSE(hasCompanions(staged.path));
        // The staged copy has the app's schema plus the backup_meta table. The pattern also leaves
        // out the automatic index SQLite makes for that table's text primary key, as its name
        // contains the table's.
        EXPECT_EQ(sql(staged.path, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE "
                                   "'%backup_meta%' ORDER BY name"),
                  appSchema);
        ASSERT_TRUE(await(backups().checkRestorePassword(staged, kBackupPassword)));
        vault().lockStandaloneVault();
        await(backups().commitRestore(staged));

        // The app's own journal mode (header bytes 18 and 19: 1 is the rollback journal).
        const QByteArray header = bytesOf(standaloneDbPath()).left(20);
        EXPECT_EQ(header.at(18), 1);
        EXPECT_EQ(header.at(19), 1);
        // From the second accepted case on, the vault being replaced is the one restored before
        // it, so this also shows that the earlier "Two" is gone.
        EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{"One"});
        // Saves work as in any vault of ours: a new item, and the same one saved again.
        VaultItem added = noteItem(QString(), "Two", "t");
        await(vault().saveStandaloneItem(added));
        // Held as a copy, because the save inside the loop can replace the vault's state while its
        // items are being walked.
        const StandaloneVaultState state = vault().state();
        for (const auto& item : std::get<StandaloneVaultLoaded>(state).items) {
            if (item->name == "Two") {
                await(vault().saveStandaloneItem(*item));
            }
        }
        EXPECT_EQ(unlockedNames(kBackupPassword), (QStringList{"One", "Two"}));
        // Still two rows: saving the known item again must update its row. With the file's own
        // table without a primary key, a duplicate could have slipped in.
        EXPECT_EQ(sql(standaloneDbPath(), "SELECT count(*) FROM items"), "2");
        EXPECT_FALSE(hasCompanions(path));
    }
}

TEST_F(StandaloneBackupTest, ABackupWithARowItsKeysDoNotOpenIsRefusedBeforeAnythingIsReplaced) {
    createVault(kOldPassword, {"Keep me"});
    // Three items and one folder make four rows, which is the second number in the counts below.
    const auto peer = peerBackup(QStringLiteral("good.db"), {"One", "Two", "Three"}, 2, {"Folder"});
    // Each change is made by Debian's own python3 and its sqlite3 module on a copy of the good
    // backup; SQLite's own checks still pass on every one of them.
    const QString prelude = QStringLiteral(
        "import base64, sqlite3, sys\n"
        "path = sys.argv[1]\n"
        "con = sqlite3.connect(path)\n"
        "blob = con.execute(\"SELECT enc_json FROM items WHERE id = 'peer-2'\").fetchone()[0]\n"
        "iv, ct, mac = blob.split('|')\n"
        "def put(table, row, value):\n"
        "    con.execute('UPDATE ' + table + ' SET enc_json = ? WHERE id = ?', (value, row))\n"
        "    con.commit()\n");
    struct Case {
        const char* name;
        QString script;
        // Rows that do not open, then all rows of items and folders: "2/4" is two bad items among
        // three items and one folder.
        const char* counts;
    };
    // An encrypted text has three parts joined by "|": IV, ciphertext and MAC. The cases damage
    // each part in turn, then use text that is no such triple, an empty text, and a text cut by
    // eight characters. The folder case shows that folders are checked as well as items.
    const std::vector<Case> cases{
        {"a byte flipped in the file inside an item's encrypted text",
         "con.close()\n"
         "data = bytearray(open(path, 'rb').read())\n"
         "at = data.index(ct.encode()) + len(ct) // 2\n"
         "while not chr(data[at]).isalpha():\n"
         "    at += 1\n"
         "data[at] ^= 0x20  # a letter changes case: still base64, and no page checksum notices\n"
         "open(path, 'wb').write(bytes(data))\n",
         "1/4"},
        {"a changed base64 letter in an item's MAC",
         "put('items', 'peer-2', iv + '|' + ct + '|' + ('B' if mac[0] != 'B' else 'C') + mac[1:])\n", "1/4"},
        {"a bit flipped in an item's IV",
         "raw = bytearray(base64.b64decode(iv))\n"
         "raw[0] ^= 1\n"
         "put('items', 'peer-2', base64.b64encode(bytes(raw)).decode() + '|' + ct + '|' + mac)\n",
         "1/4"},
        {"garbage text in two items", "put('items', 'peer-1', 'garbage')\nput('items', 'peer-3', 'a|b|c')\n",
         "2/4"},
        {"an empty text", "put('items', 'peer-2', '')\n", "1/4"},
        {"a folder's text from another row cut short", "put('folders', 'folder-4', blob[:-8])\n", "1/4"},
    };
    const Untouched before = vaultAsItIs();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.filePath(QStringLiteral("damaged%1.db").arg(++n));
        ASSERT_TRUE(QFile::copy(peer.path, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // With -c, Python puts "-c" in argv[0], so the path arrives as sys.argv[1], where the
        // prelude looks for it.
        const ToolResult changed =
            runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), prelude + c.script, path});
        ASSERT_EQ(changed.exitCode, 0) << changed.err.toStdString();
        // Shows that SQLite finds nothing wrong, so the refusal below must come from trying to
        // decrypt the rows.
        ASSERT_EQ(sql(path, "PRAGMA quick_check"), "ok");

        StagedRestore staged = await(backups().stageRestore(path));
        // The password still matches, as it is judged by the salt and verifier, which are intact.
        // The bad rows come to light only in the commit.
        ASSERT_TRUE(await(backups().checkRestorePassword(staged, kBackupPassword)));
        vault().lockStandaloneVault();
        const Failure refused = failureOf([&] { await(backups().commitRestore(staged)); });
        EXPECT_EQ(refused.code, "backup_rows_unreadable");
        // The detail tells how much of the backup is unreadable, so the count has to include the
        // folder.
        EXPECT_EQ(refused.detail, c.counts);
        EXPECT_EQ(leftovers(app_paths::appDataDir()), QStringList{});
        // Compared after each case, so a change is pinned to the file that caused it. Locking the
        // vault alters neither its file nor the stored keys.
        EXPECT_TRUE(vaultAsItIs() == before);
    }
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Keep me"});
    // The same backup undamaged restores whole, its folder with it.
    StagedRestore staged = await(backups().stageRestore(peer.path));
    ASSERT_TRUE(await(backups().checkRestorePassword(staged, kBackupPassword)));
    vault().lockStandaloneVault();
    await(backups().commitRestore(staged));
    // Sorted by name, so "Three" comes before "Two" although it was made after it.
    EXPECT_EQ(unlockedNames(kBackupPassword), (QStringList{"One", "Three", "Two"}));
    EXPECT_EQ(sql(standaloneDbPath(), "SELECT count(*) FROM folders"), "1");
}
