/*
 * Exercises the encrypted cache file behind LocalDatabase: its tables and upgrades, the account
 * each row is filed under, the cached sync reply, the queue of unsent edits and the patches
 * applied to that reply. Most tests act through the database's own calls and then check the result
 * with plain SQL on the same file, because a row that an account cannot see may still be stored.
 * The file has one opener at a time, so tests that reopen it close or destroy the earlier opener
 * first. Account tests change tokens and addresses in an in-memory secret store, which stands for
 * signing in, signing out or moving a server.
 */
#include "session/cache/cache_schema.h"
#include "session/cache/local_database.h"
#include "session/cache/sync_cache_patches.h"

#include "tests/support/await.h"
#include "tests/support/creates_kept.h"
#include "tests/support/failures.h"
#include "tests/support/memory_secret_store.h"

#include "core/secure_storage.h"

#include "platform/crypto/secure_random.h"
#include "platform/log.h"
#include "platform/manual_clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

// Gives each test its own temporary directory, random key and hand-driven clock. Members are
// destroyed in reverse order, so the database goes before the directory that holds its file.
class LocalDatabaseTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<DbCrypto> crypto = std::make_shared<DbCrypto>(crypto::secureRandomKey(32));
    std::unique_ptr<LocalDatabase> db;
    QStringList log;

    QString path() const { return dir.filePath(QStringLiteral("vault_cache.db")); }
    void SetUp() override {
        // No secure storage is passed, so this database has no signed-in account: it works on rows
        // whose account is the empty string. Tests about accounts build their own LocalDatabase
        // with storage and leave this one unused, which keeps the file free for them.
        db = std::make_unique<LocalDatabase>(crypto, clock, path());
        setLogSink([this](const QString& l) { log << l; });
    }
    // The sink captures the fixture, so it has to be taken out before the fixture is destroyed; a
    // later log line would otherwise write into a dead list.
    void TearDown() override { setLogSink({}); }
    // Through the fixture's opener, or another that holds the file (it has one at a time).
    SqlResult raw(const QString& sql, const SqlArgs& args = {}, LocalDatabase* via = nullptr) {
        // The inner await yields the open database and the outer one the query's result. A null
        // via means the fixture's own database, which this call opens if nothing has yet.
        return await(await((via != nullptr ? via : db.get())->openCacheDatabase())->query(sql, args));
    }
    CacheJson cached() {
        // Goes through the normal read, so the text is already decrypted. When nothing is cached
        // the result is a default CacheJson, not an error.
        const auto text = await(db->readSyncCache());
        return text ? CacheJson::parse(text->toStdString()) : CacheJson();
    }
    void store(const char* json) { await(db->writeSyncCache(QString::fromUtf8(json))); }
    // The column exactly as it lies in the row, still encrypted. Comparing it before and after a
    // call shows whether the row was left untouched. It needs a stored row.
    QString storedBlob() { return *sqlText(raw("SELECT raw_json FROM sync_cache").rows.at(0)[0]); }
    // The tables as files of schema version 2 hold them, without the rows' account.
    static void createVersionTwoTables(SqliteConnection& c) {
        // Neither table has an account column here; an upgrade has to add it. The version-1 test
        // uses these tables too.
        c.execute("CREATE TABLE sync_cache (id INTEGER PRIMARY KEY, raw_json TEXT NOT NULL, synced_at TEXT "
                  "NOT NULL)");
        c.execute("CREATE TABLE write_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, cipher_id TEXT NOT NULL, "
                  "action TEXT NOT NULL, payload_json TEXT NOT NULL, created_at TEXT NOT NULL)");
    }
};

} // namespace

TEST_F(LocalDatabaseTest, AFreshFileHasItsTablesAtVersionSixAndAnEmptyQueue) {
    EXPECT_EQ(await(db->pendingWriteCount()), 0);
    EXPECT_EQ(sqlInt(raw("PRAGMA user_version").rows[0][0]), 6);
    // AUTOINCREMENT makes SQLite create its own sqlite_sequence table, which the name filter
    // leaves out. Ordering by rowid lists the tables as they were created, so the indexes below
    // depend on the creation order.
    const SqlResult schema =
        raw("SELECT sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    ASSERT_EQ(schema.rows.size(), 6u);
    // SQLite keeps the text of the CREATE statement, so even a change of spacing in the schema
    // fails these comparisons.
    EXPECT_EQ(sqlText(schema.rows[0][0]),
              "CREATE TABLE sync_cache (id INTEGER PRIMARY KEY, raw_json TEXT NOT NULL, "
              "synced_at TEXT NOT NULL, account TEXT)");
    EXPECT_EQ(sqlText(schema.rows[1][0]),
              "CREATE TABLE write_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "cipher_id TEXT NOT NULL, action TEXT NOT "
              "NULL, payload_json TEXT NOT NULL, created_at TEXT NOT NULL, account TEXT)");
    EXPECT_EQ(
        sqlText(schema.rows[2][0]),
        "CREATE TABLE acknowledged (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, "
        "kind TEXT NOT NULL, record_id TEXT NOT NULL, body TEXT NOT NULL, acknowledged_at TEXT NOT NULL, "
        "UNIQUE (account, kind, record_id))");
    EXPECT_EQ(
        sqlText(schema.rows[3][0]),
        "CREATE TABLE refused_writes (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, "
        "cipher_id TEXT NOT NULL, name TEXT NOT NULL, status INTEGER NOT NULL, refused_at TEXT NOT NULL)");
    EXPECT_EQ(await(db->readSyncCache()), std::nullopt);
}

TEST_F(LocalDatabaseTest, AVersionOneFileIsEmptiedButKeepsItsTables) {
    {
        // The fixture's database exists since SetUp but has not been used, so this opener can
        // create the file first, at version 1. The block ends its hold on the file before the
        // fixture's database opens it.
        SqliteDatabase v1(path(), 1,
                          [](SqliteConnection& c) {
                              createVersionTwoTables(c);
                              // One row in each table, so that the empty tables found later are
                              // the work of the upgrade and not of a file that never held
                              // anything.
                              c.execute("INSERT INTO sync_cache VALUES (1, 'old', 'x')");
                              c.execute("INSERT INTO write_queue (cipher_id, action, payload_json, "
                                        "created_at) VALUES ('c', 'update', 'p', 'x')");
                          },
                          {});
        await(v1.ensureOpen());
    }
    // The first use of the database opens the file and runs the upgrade; the checks after it see
    // the result.
    EXPECT_EQ(await(db->pendingWriteCount()), 0);
    EXPECT_TRUE(raw("SELECT * FROM sync_cache").empty());
    EXPECT_EQ(sqlInt(raw("PRAGMA user_version").rows[0][0]), 6);
}

// A version-2 file knows no accounts. Each queued row goes to the account its body was
// encrypted for, a row that names none to nobody, a row that does not read away (as the queue
// read always did); the cached reply is nobody's until the next sync replaces it.
TEST_F(LocalDatabaseTest, AVersionTwoFileFilesEachQueuedEditUnderTheAccountItNames) {
    {
        SqliteDatabase v2(path(), 2, createVersionTwoTables, {});
        await(v2.ensureOpen());
        // Encrypts with the same DbCrypto that the upgrading database gets, since the upgrade must
        // decrypt each body to learn whose it is.
        const auto blob = [&](const char* plain) {
            return await(crypto->encryptBlob(QString::fromUtf8(plain)));
        };
        const auto queue = [&](const char* cipher, const QString& payload) {
            await(v2.execute("INSERT INTO write_queue (cipher_id, action, payload_json, created_at) "
                             "VALUES (?, 'update', ?, 'x')",
                             {QString::fromUtf8(cipher), payload}));
        };
        // Five rows take ids 1 to 5. The rows of user-a stand first and last, so reading them back
        // as a1, a2 shows that filtering by account keeps the queuing order.
        queue("a1", blob(R"({"encryptedFor":"user-a","v":1})"));
        queue("b1", blob(R"({"encryptedFor":"user-b","v":2})"));
        queue("n1", blob(R"({"encryptedFor":null,"v":3})"));
        queue("x1", QStringLiteral("not a blob"));
        queue("a2", blob(R"({"encryptedFor":"user-a","v":4})"));
        await(v2.execute("INSERT INTO sync_cache VALUES (1, ?, 'x')", {blob(R"({"Ciphers":[]})")}));
    }
    auto store = std::make_shared<test::MemorySecretStore>();
    // The address is in place before the first call on the database below, because that call runs
    // the upgrade and rows are filed under a server as well as a user.
    store->values.insert(QStringLiteral("server_internal_url"), QStringLiteral("https://vault.example"));
    auto storage = std::make_shared<SecureStorage>(store);
    LocalDatabase named(crypto, clock, path(), storage, storage);
    // Only the token changes; the database stays open. The expectations below therefore also show
    // that the account is looked up again on later calls and not fixed at opening.
    const auto signInAs = [&](const char* user) {
        store->values.insert(QStringLiteral("access_token"), test::accessTokenFor(QString::fromUtf8(user)));
    };
    const auto queued = [&] {
        QStringList ids;
        for (const auto& e : await(named.readWriteQueue())) {
            ids << e.cipherId;
        }
        return ids;
    };
    signInAs("user-a");
    EXPECT_EQ(await(named.pendingWriteCount()), 2);
    EXPECT_EQ(queued(), QStringList({"a1", "a2"}));
    EXPECT_EQ(await(named.readSyncCache()), std::nullopt);
    signInAs("user-b");
    EXPECT_EQ(queued(), QStringList({"b1"}));
    // With no token the count is 0, although the row of n1 is still in the table: a database that
    // has secure storage does not hand nobody's rows to a signed-out user.
    store->values.remove(QStringLiteral("access_token"));
    EXPECT_EQ(await(named.pendingWriteCount()), 0);
    EXPECT_TRUE(queued().isEmpty());
    // Nothing was dropped but the row that does not read; the unnamed one stays.
    EXPECT_EQ(raw("SELECT cipher_id, account FROM write_queue ORDER BY id", {}, &named).rows.size(), 4u);
    // An empty string, not NULL, marks a row that belongs to nobody.
    EXPECT_EQ(
        sqlText(raw("SELECT account FROM write_queue WHERE cipher_id = 'n1'", {}, &named).rows.at(0)[0]), "");
    // The reply could not be read by either user above, yet its row is still there: the upgrade
    // hides it and does not delete it.
    EXPECT_EQ(raw("SELECT * FROM sync_cache", {}, &named).rows.size(), 1u);
}

// One account on one server keeps its rows whichever of the server's configured addresses is
// in use: adding the internal address beside the external one leaves the queue, the refusals
// and the cached reply with the account.
TEST_F(LocalDatabaseTest, AddingTheInternalAddressBesideTheExternalOneKeepsTheAccountsRows) {
    auto store = std::make_shared<test::MemorySecretStore>();
    store->values.insert(QStringLiteral("access_token"), test::accessTokenFor(QStringLiteral("user-a")));
    store->values.insert(QStringLiteral("server_external_url"), QStringLiteral("https://vault.example"));
    auto storage = std::make_shared<SecureStorage>(store);
    // Opens a new database on each call and closes it on return, so the answer rests only on the
    // file and the secret store. The tuple holds queued edits, refusals and whether a reply is
    // cached.
    const auto rows = [&] {
        LocalDatabase named(crypto, clock, path(), storage, storage); // as after a restart
        return std::tuple{await(named.pendingWriteCount()), await(named.readRefusals()).size(),
                          await(named.readSyncCache()).has_value()};
    };
    {
        LocalDatabase named(crypto, clock, path(), storage, storage);
        const QString account = *await(named.signedInAccount());
        await(named.enqueueEdit(account, "c1", CacheJson::object(), CacheJson::parse(R"({"name":"n"})")));
        // The refusal is for c2 while only c1 is queued. Both counts are 1 afterwards, so
        // recording it took nothing from the queue.
        await(named.refuseQueued(account, 0, "c2", "Two", 404));
        await(named.writeSyncCache(QStringLiteral(R"({"ciphers":[]})")));
    }
    EXPECT_EQ(rows(), std::tuple(1, 1, true));
    // Scheme, host and port all differ from the external address, so no respelling could make the
    // two equal. The rows are still found because the external address stays configured beside it.
    store->values.insert(QStringLiteral("server_internal_url"), QStringLiteral("http://10.0.0.5:8080/"));
    EXPECT_EQ(rows(), std::tuple(1, 1, true));
    // Another server's address takes nothing.
    store->values.remove(QStringLiteral("server_internal_url"));
    // The internal address is already gone, so after this line neither address the rows were known
    // by is left, and all three results turn empty.
    store->values.insert(QStringLiteral("server_external_url"), QStringLiteral("https://other.example"));
    EXPECT_EQ(rows(), std::tuple(0, 0, false));
}

// A session keeps its rows while its server's address is respelled, before any server is
// reached. A new sign-in finds them at the new spelling only once the server there accepted the
// old session: until then the address might be another server's.
TEST_F(LocalDatabaseTest, ASessionKeepsItsRowsAcrossARespelledAddressAndTheServerThatAcceptsItKeepsThem) {
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "the server accepted the session there" : "nothing proved the address");
        // Each pass gets its own file; the rows and addresses that the accepted pass leaves behind
        // would otherwise decide the second one.
        QTemporaryDir fileDir;
        const QString file = fileDir.filePath(QStringLiteral("vault_cache.db"));
        auto store = std::make_shared<test::MemorySecretStore>();
        store->values.insert(QStringLiteral("access_token"), test::accessTokenFor(QStringLiteral("user-a")));
        // The refresh token is what tells one session from the next here: the access token stays
        // the same throughout, and replacing this value later stands for a new sign-in.
        store->values.insert(QStringLiteral("refresh_token"), QStringLiteral("refresh-1"));
        store->values.insert(QStringLiteral("server_external_url"), QStringLiteral("http://127.0.0.1:8080"));
        auto storage = std::make_shared<SecureStorage>(store);
        const auto rows = [&] {
            LocalDatabase named(crypto, clock, file, storage, storage); // as after a restart
            return std::pair{await(named.pendingWriteCount()), await(named.readSyncCache()).has_value()};
        };
        {
            LocalDatabase named(crypto, clock, file, storage, storage);
            await(named.enqueueEdit(*await(named.signedInAccount()), "c1", CacheJson::object(),
                                    CacheJson::parse(R"({"name":"n"})")));
            await(named.writeSyncCache(QStringLiteral(R"({"ciphers":[]})")));
        }
        store->values.insert(QStringLiteral("server_external_url"), QStringLiteral("http://localhost:8080"));
        // Same session, new spelling: the rows are found although no server has confirmed the
        // address yet.
        EXPECT_EQ(rows(), std::pair(1, true));
        if (accepted) {
            // The account is asked for while the new spelling is configured and the old session is
            // still signed in, which is the pairing the acceptance has to record. The block closes
            // the file before rows() opens it again.
            LocalDatabase named(crypto, clock, file, storage, storage);
            await(named.serverAccepted(*await(named.signedInAccount())));
        }
        // The next sign-in, at the new spelling.
        store->values.insert(QStringLiteral("refresh_token"), QStringLiteral("refresh-2"));
        // The two passes part here. With the acceptance the new session finds (1, true); without
        // it the same user at the same address finds (0, false).
        EXPECT_EQ(rows(), accepted ? std::pair(1, true) : std::pair(0, false));
        if (accepted) {
            // Back to the first host, now with a trailing slash and under the second session:
            // accepting the new spelling has not cut the rows off from the old one.
            store->values.insert(QStringLiteral("server_external_url"),
                                 QStringLiteral("http://127.0.0.1:8080/"));
            EXPECT_EQ(rows(), std::pair(1, true));
        }
    }
}

// A version-3 file labels its rows by subject alone. They are filed under the server configured
// at the upgrade; with none configured they stay unsent and unseen, whichever server comes.
TEST_F(LocalDatabaseTest, AVersionThreeFileFilesItsRowsUnderTheServerConfiguredAtTheUpgrade) {
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "a server configured" : "no server configured");
        QTemporaryDir fileDir;
        const QString file = fileDir.filePath(QStringLiteral("vault_cache.db"));
        {
            // Version 3 already has the account columns, but the labels written below hold only
            // 'sub:' and the user, with no server in them.
            SqliteDatabase v3(
                file, 3,
                [](SqliteConnection& c) {
                    c.execute("CREATE TABLE sync_cache (id INTEGER PRIMARY KEY, raw_json TEXT NOT NULL, "
                              "synced_at TEXT NOT NULL, account TEXT)");
                    c.execute(
                        "CREATE TABLE write_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, cipher_id TEXT "
                        "NOT NULL, action TEXT NOT NULL, payload_json TEXT NOT NULL, created_at TEXT NOT "
                        "NULL, account TEXT)");
                },
                {});
            await(v3.ensureOpen());
            const QString reply = await(crypto->encryptBlob(QStringLiteral(R"({"ciphers":[]})")));
            const QString body = await(crypto->encryptBlob(QStringLiteral(R"({"v":1})")));
            await(v3.execute("INSERT INTO sync_cache VALUES (1, ?, 'x', 'sub:user-a')", {reply}));
            await(v3.execute("INSERT INTO write_queue (cipher_id, action, payload_json, created_at, account) "
                             "VALUES ('c1', 'update', ?, 'x', 'sub:user-a')",
                             {body}));
        }
        auto store = std::make_shared<test::MemorySecretStore>();
        store->values.insert(QStringLiteral("access_token"), test::accessTokenFor(QStringLiteral("user-a")));
        if (configured) {
            store->values.insert(QStringLiteral("server_internal_url"),
                                 QStringLiteral("https://Vault.Example:443/"));
        }
        auto storage = std::make_shared<SecureStorage>(store);
        // Stays open through the address changes below. Its first call runs the upgrade, so the
        // secret store has to hold the server, or none, before that.
        LocalDatabase upgraded(crypto, clock, file, storage, storage);
        const auto rows = [&] {
            return std::pair{await(upgraded.pendingWriteCount()),
                             await(upgraded.readSyncCache()).has_value()};
        };
        // Expects (1, true) when a server was configured and (0, false) when none was.
        EXPECT_EQ(rows(), std::pair(configured ? 1 : 0, configured));
        // Rows left naming no server are nobody's: counted, so the user hears of them.
        EXPECT_EQ(await(upgraded.unclaimableWriteCount()), configured ? 0 : 1);
        // The same subject on another server sees nothing of them.
        store->values.insert(QStringLiteral("server_internal_url"), QStringLiteral("https://other.example"));
        EXPECT_EQ(rows(), std::pair(0, false));
        // In the pass without a server this is the first time the right address appears, and the
        // rows still stay away: a server named after the upgrade cannot claim them.
        store->values.insert(QStringLiteral("server_internal_url"), QStringLiteral("https://vault.example"));
        EXPECT_EQ(rows(), std::pair(configured ? 1 : 0, configured));
    }
}

// An older build stamps the file down to its own version, and the steps after it run again over
// what they made before: the file opens with its rows, at this program's version again. A file
// of a newer version is refused with its own code, and left as it is.
TEST_F(LocalDatabaseTest, AFileStampedDownByAnOlderBuildKeepsItsRowsAndANewerFileIsLeftAlone) {
    auto store = std::make_shared<test::MemorySecretStore>();
    store->values.insert(QStringLiteral("server_internal_url"), QStringLiteral("https://vault.example"));
    store->values.insert(QStringLiteral("access_token"), test::accessTokenFor(QStringLiteral("user-a")));
    auto storage = std::make_shared<SecureStorage>(store);
    // Changes only the version number and leaves tables and rows alone. It opens the file
    // directly, so no LocalDatabase may hold it at that moment.
    const auto stamp = [](const QString& file, int version) {
        SqliteConnection c(file);
        c.setUserVersion(version);
    };
    const auto version = [](const QString& file) {
        SqliteConnection c(file);
        return c.userVersion();
    };
    // Each file is made at this program's version, then stamped: 0 stands for a newer version.
    for (const int stamped : {3, 2, 0}) {
        SCOPED_TRACE(stamped);
        QTemporaryDir fileDir;
        const QString file = fileDir.filePath(QStringLiteral("vault_cache.db"));
        {
            LocalDatabase current(crypto, clock, file, storage, storage);
            await(current.enqueueWrite(QStringLiteral("c1"), CacheJson{{"v", 1}}));
            await(current.writeSyncCache(QStringLiteral(R"({"ciphers":[]})")));
            // Closed explicitly so that the file is complete and free before the version is read
            // and stamped through other connections.
            await(await(current.openCacheDatabase())->close());
        }
        // Read from the file and not written as a number, so this test goes on working when the
        // schema gets a further version. With version 6 the newer file is stamped 7.
        const int newest = version(file);
        const bool newer = stamped == 0;
        stamp(file, newer ? newest + 1 : stamped);
        LocalDatabase reopened(crypto, clock, file, storage, storage);
        if (newer) {
            // The refusal comes from the first call that needs the file, not from the constructor,
            // which has already returned.
            EXPECT_EQ(test::appErrorOf([&] { await(reopened.pendingWriteCount()); }).code(),
                      "database_too_new");
            EXPECT_EQ(version(file), newest + 1);
            // The rows are counted over a plain connection, since LocalDatabase refuses this file.
            SqliteConnection c(file);
            EXPECT_EQ(c.query("SELECT * FROM write_queue").rows.size(), 1u);
            continue;
        }
        EXPECT_EQ(await(reopened.pendingWriteCount()), 1);
        const QList<WriteQueueEntry> queued = await(reopened.readWriteQueue());
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].cipherId, "c1");
        EXPECT_TRUE(await(reopened.readSyncCache()).has_value());
        // Closing first lets the version be read from the finished file; it must have climbed back
        // from 3 or 2 to the version it was made at.
        await(await(reopened.openCacheDatabase())->close());
        EXPECT_EQ(version(file), newest);
    }
}

// Looks for plain text in the bytes on disk, then opens the same file with a different key, as if
// the stored key had been lost.
TEST_F(LocalDatabaseTest, TheCachedReplyIsStoredEncryptedAndDroppedWhenTheKeyChanged) {
    store(R"({"Ciphers":[{"Id":"c1","Name":"2.secret-cipher-name"}],"Profile":{}})");
    EXPECT_EQ(cached()["Ciphers"][0]["Id"], "c1");
    // The manual clock moves only when told, so the stored time can be compared exactly.
    EXPECT_EQ(sqlText(raw("SELECT synced_at FROM sync_cache").rows[0][0]), clock->now().toIso8601());
    await(db->enqueueWrite("c1", CacheJson::parse(R"({"name":"2.queued-secret-name"})")));
    QByteArray bytes;
    // SQLite may keep recent pages in a journal or write-ahead file beside the database, so those
    // are searched as well. One that does not exist is passed over.
    for (const char* suffix : {"", "-journal", "-wal"}) {
        QFile f(path() + suffix);
        if (f.open(QIODevice::ReadOnly)) {
            bytes += f.readAll();
        }
    }
    EXPECT_FALSE(bytes.contains("secret-cipher-name"));
    EXPECT_FALSE(bytes.contains("queued-secret-name"));

    // A later start with another key (the file has one opener at a time).
    db.reset();
    LocalDatabase other(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock, path());
    EXPECT_EQ(await(other.readSyncCache()), std::nullopt);
    // Has to come after the read above: it is that read, on failing to decrypt, that deletes the
    // row.
    EXPECT_TRUE(raw("SELECT * FROM sync_cache", {}, &other).empty());
    EXPECT_TRUE(await(other.readWriteQueue()).isEmpty()); // unreadable rows go silently
    // The count reaches 0 because reading the queue just before removed the row it could not
    // decrypt.
    EXPECT_EQ(await(other.pendingWriteCount()), 0);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(LocalDatabaseTest, AReplyWrittenFromItsUtf8IsStoredAsTextAndReadBackWhole) {
    // Several parts of the sealed text, and then a shorter reply in its place.
    QString large = QStringLiteral(R"({"Ciphers":[)");
    // Counts UTF-16 units, while the ä in each name takes two bytes in UTF-8. A mix-up of
    // characters and bytes would cut or garble the reply.
    for (int i = 0; large.size() < 2000000; ++i) {
        large += QStringLiteral(R"({"Id":"c%1","Name":"2.secret-cipher-näme"},)").arg(i);
    }
    // Each element above ends in a comma, so a last one without a comma is needed to close the
    // list as valid JSON.
    large += QStringLiteral(R"({"Id":"last"}],"Profile":{}})");
    // The long reply comes first: if the shorter one were written over it without cutting the
    // rest, the tail of the long one would show in the comparison.
    for (const QString& reply : {large, QStringLiteral(R"({"Ciphers":[],"Profile":{"Id":"p"}})")}) {
        await(db->writeSyncCacheUtf8(QString(), reply.toUtf8()));
        EXPECT_EQ(await(db->readSyncCache()), reply);
        // SQLite does not convert a BLOB that is put into a TEXT column, so bytes bound as a blob
        // would be reported as 'blob' here.
        EXPECT_EQ(sqlText(raw("SELECT typeof(raw_json) FROM sync_cache").rows.at(0)[0]), "text");
        EXPECT_EQ(sqlText(raw("SELECT synced_at FROM sync_cache").rows.at(0)[0]), clock->now().toIso8601());
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("secret-cipher"));
}

TEST_F(LocalDatabaseTest, TheQueueIsReadInQueuingOrderAndUnreadableRowsAreDropped) {
    await(db->enqueueWrite("c1", CacheJson::parse(R"({"v":1})")));
    // Written with SQL because the normal call would encrypt the body. The empty account is the
    // one the fixture's database reads, so the bad row is in its view.
    await(await(db->openCacheDatabase())
              ->execute("INSERT INTO write_queue (cipher_id, action, payload_json, created_at, account) "
                        "VALUES (?, ?, ?, ?, '')",
                        {QStringLiteral("bad"), QStringLiteral("update"), QStringLiteral("not a blob"),
                         QStringLiteral("2000-01-01T00:00:00.000")}));
    // A clock set back does not move a later edit before an earlier one.
    clock->advance(-3'600'000);
    await(db->enqueueWrite("c2", CacheJson::parse(R"({"v":3})")));
    // Counting does not decrypt, so the bad row is included: 3 now, and 2 once the read below has
    // dropped it.
    EXPECT_EQ(await(db->pendingWriteCount()), 3);
    const auto entries = await(db->readWriteQueue());
    ASSERT_EQ(entries.size(), 2);
    // c2 was stamped an hour before c1 and the bad row in the year 2000, so sorting by created_at
    // would not give this order; the order of insertion does.
    EXPECT_EQ(entries[0].cipherId, "c1");
    EXPECT_EQ(entries[1].cipherId, "c2");
    EXPECT_EQ(entries[1].action, "update");
    EXPECT_EQ(await(db->pendingWriteCount()), 2);
    await(db->deleteWriteQueueEntry(entries[0].id));
    EXPECT_EQ(await(db->pendingWriteCount()), 1);
}

// The queue holds one row for an item, so the latest body is kept without losing the item's turn:
// v becomes 3 and c1 still stands before c2.
TEST_F(LocalDatabaseTest, ASecondEditOfOneItemReplacesTheQueuedBodyInItsPlace) {
    await(db->enqueueWrite("c1", CacheJson::parse(R"({"v":1})")));
    await(db->enqueueWrite("c2", CacheJson::parse(R"({"v":2})")));
    await(db->enqueueWrite("c1", CacheJson::parse(R"({"v":3})")));
    const auto entries = await(db->readWriteQueue());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].cipherId, "c1");
    EXPECT_EQ(entries[0].payload["v"], 3);
    EXPECT_EQ(entries[1].cipherId, "c2");
    EXPECT_EQ(await(db->pendingWriteCount()), 2);
}

TEST_F(LocalDatabaseTest, DeletionPatchesWriteTheKeyTheCipherAlreadyUses) {
    // The first item has a capitalised date key, the second has no date key and a lower-case id,
    // and the third is not named in the patch.
    store(R"({"Ciphers":[{"Id":"a","DeletedDate":null},{"id":"b"},{"Id":"c"}]})");
    await(patchSyncCacheCiphers(*db, {"a", "b"}, QStringLiteral("2026-01-01T00:00:00.000Z")));
    CacheJson reply = cached();
    EXPECT_EQ(reply["Ciphers"][0]["DeletedDate"], "2026-01-01T00:00:00.000Z");
    // With no date key to follow, the new one is spelled in lower camel case, as this item's id
    // is.
    EXPECT_EQ(reply["Ciphers"][1]["deletedDate"], "2026-01-01T00:00:00.000Z");
    EXPECT_FALSE(reply["Ciphers"][2].contains("deletedDate"));
    await(patchSyncCacheCiphers(*db, {"a"}, std::nullopt));
    reply = cached();
    // Checks that the key is present before looking for null, since a null check alone could also
    // pass for a key that was removed. Restoring an item sets the date to null and keeps the key.
    ASSERT_TRUE(reply["Ciphers"][0].contains("DeletedDate"));
    EXPECT_TRUE(reply["Ciphers"][0]["DeletedDate"].is_null());
    // Removal matches ids under either spelling: b is stored under "id" and c under "Id", which
    // leaves only a.
    await(removeFromSyncCache(*db, {"b", "c"}));
    EXPECT_EQ(cached()["Ciphers"].size(), 1u);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(LocalDatabaseTest, CipherPatchesStoreNothingWithoutAListAndLogABadElement) {
    store(R"({"Folders":[]})");
    const QString before = storedBlob();
    await(patchSyncCacheCiphers(*db, {"a"}, QStringLiteral("x")));
    await(removeFromSyncCache(*db, {"a"}));
    EXPECT_EQ(storedBlob(), before);

    // The good element stands before the bad one, so the patch has already reached a when it meets
    // the 5. The unchanged blob shows that such half-done work is not stored.
    store(R"({"ciphers":[{"id":"a"}, 5]})");
    const QString second = storedBlob();
    await(patchSyncCacheCiphers(*db, {"a"}, QStringLiteral("x")));
    EXPECT_EQ(storedBlob(), second);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("[VaultRepo] _patchSyncCacheCiphers failed: "));
}

TEST_F(LocalDatabaseTest, FolderAndCollectionDeletionsPatchBothSpellings) {
    // Both spellings of the folder list are present at once, each with f1. The 7 and the "x" are
    // not objects; these patches pass over them, where the cipher patch fails on such an element.
    store(R"({"Folders":[{"Id":"f1"},{"Id":"f2"}],"folders":[{"id":"f1"},7],
              "Ciphers":[{"Id":"a","FolderId":"f1","CollectionIds":["k1","k2"]},{"Id":"b","folderId":"f1"},"x"],
              "Collections":[{"Id":"k1"}]})");
    await(db->patchSyncCache(removeCachedFolder("f1")));
    await(db->patchSyncCache(clearCachedCipherFolder("f1")));
    await(db->patchSyncCache(removeCachedCollection("k1")));
    await(db->patchSyncCache(dropCachedCipherCollection("k1")));
    const CacheJson reply = cached();
    EXPECT_EQ(reply["Folders"], CacheJson::parse(R"([{"Id":"f2"}])"));
    // f1 is removed from this list too, and the element that could not be matched is kept.
    EXPECT_EQ(reply["folders"], CacheJson::parse("[7]"));
    // A cipher in the deleted folder keeps its key with null in it, under the spelling it already
    // had.
    EXPECT_TRUE(reply["Ciphers"][0]["FolderId"].is_null());
    EXPECT_TRUE(reply["Ciphers"][1]["folderId"].is_null());
    EXPECT_EQ(reply["Ciphers"][0]["CollectionIds"], CacheJson::parse(R"(["k2"])"));
    EXPECT_EQ(reply["Collections"].size(), 0u);

    // A mutator that fails drops the cache.
    await(db->patchSyncCache([](CacheJson&) { throw std::runtime_error("boom"); }));
    // A failing mutator costs the whole cached reply, unlike the failing cipher patch tested
    // earlier, which logs and leaves the stored reply alone.
    EXPECT_EQ(await(db->readSyncCache()), std::nullopt);
}

TEST_F(LocalDatabaseTest, OverlappingPatchesAndWritesAreAppliedOneAfterAnother) {
    store(R"({"Ciphers":[]})");
    // All twenty patches are started before one is awaited. If they overlapped, several would read
    // the same reply and the last to write would wipe out the others' additions, leaving fewer
    // than 20.
    std::vector<QCoro::Task<>> pending;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value because the mutator may run after the loop has moved on.
        pending.push_back(db->patchSyncCache([i](CacheJson& r) {
            r["Ciphers"].push_back({{"Id", std::to_string(i)}});
        }));
    }
    for (auto& t : pending) {
        await(std::move(t));
    }
    const CacheJson reply = cached();
    ASSERT_EQ(reply["Ciphers"].size(), 20u);
    // Patch 19 was started last and its item stands last, so patches take their turn in the order
    // they were started.
    EXPECT_EQ(reply["Ciphers"][19]["Id"], "19");
}

TEST_F(LocalDatabaseTest, APatchDecodesAndEncodesTheReplyOffTheUiThreadInItsTurn) {
    store(R"({"Ciphers":[{"Id":"a"}]})");
    QThread* ranOn = nullptr;
    // Started together with a write: the patch still sees the reply before it, and the write
    // lands after the patch.
    auto patch = db->patchSyncCache([&ranOn](CacheJson& reply) {
        // Written on a worker thread and read only after the patch has been awaited, so the two
        // accesses do not overlap. A mutator must not touch objects that belong to the UI thread.
        ranOn = QThread::currentThread();
        reply["Ciphers"].push_back({{"Id", "b"}});
    });
    auto write = db->writeSyncCache(QStringLiteral(R"({"Ciphers":[]})"));
    await(std::move(patch));
    await(std::move(write));
    ASSERT_NE(ranOn, nullptr);
    EXPECT_NE(ranOn, QCoreApplication::instance()->thread());
    // An empty list shows that the write came second. Had the patch run after it, the reply would
    // hold b.
    EXPECT_EQ(cached()["Ciphers"].size(), 0u);
}
