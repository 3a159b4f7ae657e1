/*
 * Runs the standalone vault database against a real SQLite file and looks at it from two sides:
 * through its own operations and through plain SQL on the same handle. Rows carry a few plain
 * columns for sorting, filtering and counting, while names come back only by decrypting with the
 * right keys. Update times come from a manual clock, so the cases advance it between writes to get
 * a definite newest-first order. Opening happens on demand, and an open also brings an older file
 * into shape.
 */
#include "core/standalone_vault_db.h"

#include "platform/manual_clock.h"
#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

// Gives each case its own directories, a fresh database object, a hand-driven clock and a store
// with random keys.
class StandaloneVaultDbTest : public test::PrivateAppDirs {
protected:
    // Shared with the database, so advancing it here changes the time the next write records.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<StandaloneVaultDb> db;
    StandaloneKeyStore keys;
    void SetUp() override {
        PrivateAppDirs::SetUp();
        db = std::make_unique<StandaloneVaultDb>(clock);
        test::installRandomKeys(keys);
    }
    // Goes through the database's own open call, so the file is created and prepared before the
    // statement runs.
    SqlResult raw(const QString& sql) { return await(await(db->openStandaloneDb())->query(sql)); }
    QStringList names(const QList<VaultItem>& items) {
        QStringList out;
        for (const auto& i : items) {
            out << i.name;
        }
        return out;
    }
};

} // namespace

TEST_F(StandaloneVaultDbTest, AMissingFileIsCreatedAtVersionTwoWithTheExactSchema) {
    EXPECT_EQ(db->path(), app_paths::appDataDir() + "/standalone_vault.db");
    EXPECT_EQ(sqlInt(raw("PRAGMA user_version").rows[0][0]), 2);
    // SQLite stores no statement for the indexes it makes itself for the TEXT primary keys; the
    // filter leaves those out.
    const SqlResult schema = raw("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
    QMap<QString, QString> sql;
    for (const auto& row : schema.rows) {
        sql.insert(*sqlText(row[0]), *sqlText(row[1]));
    }
    EXPECT_EQ(sql.value("items"),
              "CREATE TABLE items (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL, updated_at TEXT "
              "NOT NULL, type INTEGER, folder_id TEXT, favorite INTEGER NOT NULL DEFAULT 0, "
              "name_lower TEXT, meta_ready INTEGER NOT NULL DEFAULT 0)");
    EXPECT_EQ(sql.value("folders"), "CREATE TABLE folders (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL)");
    // SQLite keeps an index statement without its "IF NOT EXISTS".
    EXPECT_EQ(sql.value("idx_items_type_updated"),
              "CREATE INDEX idx_items_type_updated ON items(type, updated_at DESC)");
    EXPECT_EQ(sql.value("idx_items_folder_updated"),
              "CREATE INDEX idx_items_folder_updated ON items(folder_id, updated_at DESC)");
    EXPECT_EQ(sql.value("idx_items_fav_updated"),
              "CREATE INDEX idx_items_fav_updated ON items(favorite, updated_at DESC)");
    EXPECT_EQ(sql.value("idx_items_name_lower"), "CREATE INDEX idx_items_name_lower ON items(name_lower)");
    EXPECT_EQ(sql.value("idx_items_updated"), "CREATE INDEX idx_items_updated ON items(updated_at DESC)");
    // Two tables and five indexes; an extra object in the schema fails here even if those above
    // are right.
    EXPECT_EQ(sql.size(), 7);
}

TEST_F(StandaloneVaultDbTest, RewritingAnItemKeepsOneRowThatSortsFirstWithTheNewTime) {
    await(db->upsertItemRow(test::loginItem("a", "Alpha"), keys));
    clock->advance(1000);
    await(db->upsertItemRow(test::loginItem("b", "Beta"), keys));
    clock->advance(1000);
    // The second write of "a" happens at step 2000, after "b" at 1000, so the one remaining row of
    // "a" moves to the front.
    await(db->upsertItemRow(test::loginItem("a", "Alpha 2"), keys));
    EXPECT_EQ(await(db->countItems()), 2);
    EXPECT_EQ(names(await(db->loadItemPage(keys, 10, 0)).items), QStringList({"Alpha 2", "Beta"}));
    const SqlResult row =
        raw("SELECT updated_at, type, name_lower, meta_ready, favorite, folder_id FROM items WHERE id = 'a'");
    EXPECT_EQ(sqlText(row.rows[0][0]), clock->now().toIso8601());
    // The column is TEXT and sorts as text, so the rows need one common time format for text order
    // to equal time order.
    EXPECT_FALSE(sqlText(row.rows[0][0])->endsWith('Z'));
    // The column holds the local number, 0 for a login, not the server's 1.
    EXPECT_EQ(sqlInt(row.rows[0][1]), 0);
    EXPECT_EQ(sqlText(row.rows[0][2]), ""); // no name in plain text
    EXPECT_EQ(sqlInt(row.rows[0][3]), 1);
    EXPECT_EQ(sqlInt(row.rows[0][4]), 0);
    EXPECT_TRUE(sqlIsNull(row.rows[0][5]));
}

TEST_F(StandaloneVaultDbTest, PagesFollowUpdateTimeAndTypedCountsUseThePlainColumns) {
    for (int i = 0; i < 250; ++i) {
        const QString id = QString::number(i);
        await(db->upsertItemRow(
            i % 5 == 0 ? test::noteItem(id, "n" + id, "x") : test::loginItem(id, "l" + id), keys));
        clock->advance(1);
    }
    const ItemPage page = await(db->loadItemPage(keys, 200, 200));
    ASSERT_EQ(page.items.size(), 50);
    // The newest row is 249. Skipping 200 rows passes over 249 down to 50, which leaves 49 to 0
    // for this page.
    EXPECT_EQ(page.items.front().id, "49");
    EXPECT_EQ(page.items.back().id, "0");
    // Every fifth of the 250 rows is a note, which gives 50 notes and 200 logins.
    EXPECT_EQ(await(db->countItems({CipherType::secureNote})), 50);
    EXPECT_EQ(await(db->countItems({CipherType::login})), 200);
    EXPECT_EQ(await(db->loadItemPage(keys, 1000, 0, {CipherType::secureNote})).items.size(), 50);
    EXPECT_TRUE(buildItemWhere({}).clause.isEmpty());
    EXPECT_EQ(buildItemWhere({CipherType::card}).clause, "WHERE type = ?");
    // The type travels as a bound argument, again as the local number: a card is 2.
    EXPECT_EQ(sqlInt(buildItemWhere({CipherType::card}).args.at(0)), 2);
}

TEST_F(StandaloneVaultDbTest, RowsOfOtherKeysAreCountedButNeverListedAndStillAdvanceThePage) {
    StandaloneKeyStore old;
    test::installRandomKeys(old);
    for (int i = 0; i < 6; ++i) {
        // Even numbers are written with the current keys, odd ones with the old keys.
        await(db->upsertItemRow(test::loginItem(QString::number(i), "i" + QString::number(i)),
                                i % 2 ? old : keys));
        clock->advance(1);
    }
    await(db->upsertFolderRow({"f-old", "Old"}, old));
    await(db->upsertFolderRow({"f-new", "New"}, keys));
    EXPECT_EQ(await(db->countItems()), 6);
    const ItemPage first = await(db->loadItemPage(keys, 3, 0));
    EXPECT_EQ(first.rowsRead, 3);
    EXPECT_EQ(names(first.items), QStringList({"i4"})); // rows 5, 4, 3: two of the old keys
    // The offset counts rows read, not items listed. Continuing from the one listed item would
    // start at row 4 and show "i4" a second time.
    const ItemPage second = await(db->loadItemPage(keys, 3, first.rowsRead));
    EXPECT_EQ(names(second.items), QStringList({"i2", "i0"}));
    EXPECT_EQ(names(await(db->readAllItems(keys))), QStringList({"i4", "i2", "i0"}));
    const auto folders = await(db->readFolders(keys));
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].name, "New");

    StandaloneKeyStore locked;
    // Without keys a read gives an empty page, while the write below throws, so no row can be
    // stored unencrypted.
    EXPECT_TRUE(await(db->loadItemPage(locked, 10, 0)).items.isEmpty());
    EXPECT_THROW(await(db->upsertItemRow(test::loginItem("z", "z"), locked)), AppError);
}

TEST_F(StandaloneVaultDbTest, ClosingForgetsTheHandleAndTheNextOperationReopens) {
    await(db->upsertItemRow(test::loginItem("a", "Alpha"), keys));
    // Deleting an id that has no row is not an error.
    await(db->deleteItemRow("missing"));
    await(db->closeStandaloneDb());
    EXPECT_EQ(await(db->countItems()), 1);
    await(db->deleteItemRow("a"));
    EXPECT_EQ(await(db->countItems()), 0);
    // An empty table counts as complete, since no row is waiting for its metadata.
    EXPECT_TRUE(await(db->isMetadataComplete()));
}

TEST_F(StandaloneVaultDbTest, PlainNamesOfAnOlderFileAreBlankedWhenItOpens) {
    await(db->upsertItemRow(test::loginItem("a", "Alpha"), keys));
    raw("UPDATE items SET name_lower = 'older-plain-name' WHERE id = 'a'");
    // The plain name was planted after the first open had done its work. Closing the connection
    // and building a new object forces a second open, which has to blank it.
    await(await(db->openStandaloneDb())->close());
    db = std::make_unique<StandaloneVaultDb>(clock);
    EXPECT_EQ(sqlText(raw("SELECT name_lower FROM items WHERE id = 'a'").rows[0][0]), "");
    // The listed name comes from the encrypted data, so blanking the column loses nothing.
    EXPECT_EQ(names(await(db->loadItemPage(keys, 10, 0)).items), QStringList({"Alpha"}));
    await(await(db->openStandaloneDb())->close());
    QByteArray bytes;
    // SQLite may keep old page contents in its side files, so those are searched along with the
    // main file. Raw bytes show more than a SELECT, which cannot see text left behind in freed
    // space.
    for (const char* suffix : {"", "-wal", "-journal"}) {
        QFile f(db->path() + QString::fromLatin1(suffix));
        if (f.open(QIODevice::ReadOnly)) {
            bytes += f.readAll();
        }
    }
    // With nothing read, the search below would pass without proving anything.
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("older-plain-name"));
}
