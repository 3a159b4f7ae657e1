#pragma once

#include "core/standalone_key_store.h"
#include "core/vault_item.h"

#include "platform/clock.h"
#include "platform/exclusive_file_lock.h"
#include "platform/provider_container.h"
#include "platform/sqlite_database.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace kelvory {

// Which rows a page or a count covers: all, or one item type.
struct ItemPageFilter {
    std::optional<CipherType> type;
};

struct ItemWhere {
    QString clause; // "" or "WHERE type = ?"
    SqlArgs args;
};
ItemWhere buildItemWhere(const ItemPageFilter& filter);

// One page: the items that decrypted, and how many rows the page read. A row that does not
// decrypt is left out of items but still counts as read, so the next page starts after it.
struct ItemPage {
    QList<VaultItem> items;
    int rowsRead = 0;
};

// A run of rows as stored, newest first, for a reader that decrypts them elsewhere (on
// workers). `after` is where the run ended: the next run starts behind it, so rows that move
// to the front meanwhile (a save) are neither read twice nor make the reader skip others.
struct StoredItemRow {
    QString id;
    QString blob;
};
struct StoredRowCursor {
    QString updatedAt;
    std::int64_t rowId = 0;
};
struct StoredItemRows {
    std::vector<StoredItemRow> rows;
    std::optional<StoredRowCursor> after;
    int read = 0; // rows read, those without an id or a blob too: fewer than asked is the end
};

// The item in a row's blob, none when it does not decrypt or read (the row is then left out,
// as every reader of the table does). Touches only the keys given, so a worker can call it
// with its own copy.
std::optional<VaultItem> standaloneItemOfBlob(const StandaloneKeyStore& keys, const QString& blob,
                                              DateTime now);
// The folder in a row's blob, as standaloneItemOfBlob reads an item.
std::optional<VaultFolder> standaloneFolderOfBlob(const StandaloneKeyStore& keys, const QString& blob);

// "standalone_vault.db" directly in the app-data folder.
QString standaloneDbPath();

// The standalone vault's database file (schema version 2). Each row holds a standalone blob;
// type, folder, favourite and lower-case name sit beside it in plain form for ordering,
// filtering and counting. Opened by the first operation and kept open, under the file's lock:
// while it is open no other opener, in this process or another, gets it ("vault_in_use").
class StandaloneVaultDb {
public:
    explicit StandaloneVaultDb(std::shared_ptr<Clock> clock, QString path = standaloneDbPath());

    QCoro::Task<std::shared_ptr<SqliteDatabase>> openStandaloneDb();
    QCoro::Task<ItemPage> loadItemPage(const StandaloneKeyStore& keys, int limit, int offset,
                                       ItemPageFilter filter = {});
    // The rows of that page as stored, not decrypted; `read` counts every row the page read.
    QCoro::Task<StoredItemRows> readItemPageRows(int limit, int offset, ItemPageFilter filter = {});
    QCoro::Task<int> countItems(ItemPageFilter filter = {});
    QCoro::Task<bool> isMetadataComplete();
    QCoro::Task<int> backfillItemMetadata(const StandaloneKeyStore& keys);
    QCoro::Task<> upsertItemRow(VaultItem item, const StandaloneKeyStore& keys);
    QCoro::Task<> deleteItemRow(QString id);
    QCoro::Task<QList<VaultFolder>> readFolders(const StandaloneKeyStore& keys);
    // The folders' rows as stored, not decrypted.
    QCoro::Task<StoredItemRows> readFolderRows();
    QCoro::Task<> upsertFolderRow(VaultFolder folder, const StandaloneKeyStore& keys);
    QCoro::Task<QList<VaultItem>> readAllItems(const StandaloneKeyStore& keys);
    // Up to `limit` rows in the order pages read them (newest first), starting behind `after`
    // (from the newest row without it); not decrypted.
    QCoro::Task<StoredItemRows> readItemRows(std::optional<StoredRowCursor> after, int limit);
    // Closes the file (before a backup copies it or a restore replaces it); the next
    // operation opens it again.
    QCoro::Task<> closeStandaloneDb();

    const QString& path() const { return m_path; }

private:
    std::shared_ptr<SqliteDatabase> handle();
    QString nextUpdatedAt();

    std::shared_ptr<Clock> m_clock;
    QString m_path;
    std::unique_ptr<ExclusiveFileLock> m_lock; // held while m_db is, released after the close
    std::shared_ptr<SqliteDatabase> m_db;
    std::int64_t m_lastStampMicros = 0;
};

extern const Provider<StandaloneVaultDb> StandaloneVaultDbProvider;

// The schema steps, exposed for tests that check the statements.
void createStandaloneSchema(SqliteConnection& c);
void upgradeStandaloneSchema(SqliteConnection& c);

} // namespace kelvory
