/*
 * Keeps the items and folders of the standalone vault in a SQLite file, each row holding its
 * content as an encrypted blob beside a few plain columns for filtering and sorting. Each
 * operation gets the database through handle(), which takes the file lock and opens the file on
 * first use. Writes encrypt before they queue the statement; reads fetch the rows first and
 * decrypt them afterwards, leaving out those that cannot be read. Rows from the older schema lack
 * the plain columns until backfillItemMetadata has decrypted them once and filled these in.
 */
#include "core/standalone_vault_db.h"

#include "core/item_json.h"

#include "platform/app_paths.h"
#include "platform/bounded_json.h"
#include "platform/clock_providers.h"
#include "platform/json_reader.h"
#include "platform/run_for.h"

#include <QCoreApplication>

#include <cmath>

namespace kelvory {

namespace {
// The upgrade callback ignores the versions it is given and adds all the new columns at once,
// which fits the step from 1 to 2. Raising this number needs a step per version first, since
// adding a column that exists fails in SQLite.
constexpr int kSchemaVersion = 2;
// "name_lower" stays in the schema for older files and readers, but never holds a name: no
// query reads it, and the item names are secret.
QString noPlainName() {
    return QStringLiteral("");
}

const char* const kIndexStatements[] = {
    "CREATE INDEX IF NOT EXISTS idx_items_type_updated ON items(type, updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_items_folder_updated ON items(folder_id, updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_items_fav_updated ON items(favorite, updated_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_items_name_lower ON items(name_lower)",
    "CREATE INDEX IF NOT EXISTS idx_items_updated ON items(updated_at DESC)",
};

void createIndexes(SqliteConnection& c) {
    for (const char* sql : kIndexStatements) {
        c.execute(QString::fromLatin1(sql));
    }
}

// COUNT(*) as the table gives it: an integer, another number truncated, a text parsed, else 0.
int countValue(const SqlResult& r) {
    if (r.empty()) {
        return 0;
    }
    const SqlValue& v = r.rows[0][0];
    if (auto i = sqlInt(v)) {
        return static_cast<int>(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return static_cast<int>(std::trunc(*d));
    }
    if (auto t = sqlText(v)) {
        bool ok = false;
        // The whole text must be a number: "12" gives 12, while "12a" gives 0.
        const int n = t->toInt(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// A column that does not hold text is treated like a blob that fails to decrypt: no item.
std::optional<VaultItem> itemOfBlob(const StandaloneKeyStore& keys, const SqlValue& encJson, DateTime now) {
    const auto blob = sqlText(encJson);
    return blob ? standaloneItemOfBlob(keys, *blob, now) : std::nullopt;
}

constexpr JsonReader kReadFolder("invalid_folder_json");

// An absent folder is bound as SQL NULL, which keeps it distinct from an empty folder id.
SqlValue textOrNull(const OptText& t) {
    return t ? SqlValue(*t) : SqlValue(nullptr);
}

// Rows of (id, enc_json): those without both are counted as read but left out.
StoredItemRows storedRowsOf(const SqlResult& result) {
    StoredItemRows out;
    // Counted before the filter below, so a caller can tell a short page from a page with unusable
    // rows.
    out.read = static_cast<int>(result.rows.size());
    out.rows.reserve(result.rows.size());
    for (const auto& row : result.rows) {
        const auto id = sqlText(row[0]);
        const auto blob = sqlText(row[1]);
        if (id && blob) {
            out.rows.push_back({*id, *blob});
        }
    }
    return out;
}
} // namespace

// One catch spans decryption, parsing and the mapping to an item, so the caller learns that the
// row gave nothing but not which step failed.
std::optional<VaultItem> standaloneItemOfBlob(const StandaloneKeyStore& keys, const QString& blob,
                                              DateTime now) {
    try {
        const QString text = decryptStandaloneBlobNow(keys, blob);
        return itemFromJson(parseBoundedOrderedJson(text.toStdString()), now);
    } catch (const std::exception&) {
        return std::nullopt; // an unreadable row is left out, never reported
    }
}

std::optional<VaultFolder> standaloneFolderOfBlob(const StandaloneKeyStore& keys, const QString& blob) {
    try {
        const auto json = parseBoundedOrderedJson(decryptStandaloneBlobNow(keys, blob).toStdString());
        return VaultFolder{kReadFolder.text(json, "id"), kReadFolder.text(json, "name")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Conditions and arguments must be added in the same order, because the placeholders are
// positional. A type filter gives "WHERE type = ?" with one argument; no filter gives an empty
// clause and no arguments, which the callers can paste into their SQL unchanged.
ItemWhere buildItemWhere(const ItemPageFilter& filter) {
    ItemWhere where;
    QStringList conditions;
    if (filter.type) {
        conditions << QStringLiteral("type = ?");
        where.args.emplace_back(static_cast<std::int64_t>(cipherTypeLocalNumber(*filter.type)));
    }
    if (!conditions.isEmpty()) {
        where.clause = QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
    return where;
}

QString standaloneDbPath() {
    return app_paths::appDataDir() + QStringLiteral("/standalone_vault.db");
}

// Must end with the same columns and indexes as an upgraded file, since the same queries run on
// both. Their order may differ, because the statements name their columns.
void createStandaloneSchema(SqliteConnection& c) {
    c.execute(QStringLiteral(
        "CREATE TABLE items (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL, updated_at TEXT NOT NULL, "
        "type INTEGER, folder_id TEXT, favorite INTEGER NOT NULL DEFAULT 0, name_lower TEXT, "
        "meta_ready INTEGER NOT NULL DEFAULT 0)"));
    c.execute(QStringLiteral("CREATE TABLE folders (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL)"));
    createIndexes(c);
}

// SQLite adds a NOT NULL column to a table only with a non-null default. The default of 0 for
// meta_ready also marks each existing row as work for backfillItemMetadata.
void upgradeStandaloneSchema(SqliteConnection& c) {
    c.execute(QStringLiteral("ALTER TABLE items ADD COLUMN type INTEGER"));
    c.execute(QStringLiteral("ALTER TABLE items ADD COLUMN folder_id TEXT"));
    c.execute(QStringLiteral("ALTER TABLE items ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0"));
    c.execute(QStringLiteral("ALTER TABLE items ADD COLUMN name_lower TEXT"));
    c.execute(QStringLiteral("ALTER TABLE items ADD COLUMN meta_ready INTEGER NOT NULL DEFAULT 0"));
    createIndexes(c);
}

StandaloneVaultDb::StandaloneVaultDb(std::shared_ptr<Clock> clock, QString path)
    : m_clock(std::move(clock)), m_path(std::move(path)) {}

// The lock is taken before the database object exists, so the file is not opened without it. A
// lock that is still held, because a close is under way, is reused rather than acquired a second
// time.
std::shared_ptr<SqliteDatabase> StandaloneVaultDb::handle() {
    if (!m_db) {
        if (!m_lock) {
            m_lock = ExclusiveFileLock::acquire(m_path);
        }
        m_db = std::make_shared<SqliteDatabase>(
            m_path, kSchemaVersion, createStandaloneSchema,
            [](SqliteConnection& c, int /*from*/, int /*to*/) { upgradeStandaloneSchema(c); });
        // The search index reads every row once, in one pass: SQLite's default cache of 2 MiB
        // would fill with pages that are not read again, and stay held while the file is open.
        // The tree's inner pages, which every read walks, fit in a quarter of a megabyte.
        runFor(QCoreApplication::instance(), m_db->execute(QStringLiteral("PRAGMA cache_size = -256")),
               QStringLiteral("StandaloneVaultDb"));
        // Older files hold item names in plain text here; the first job on the file blanks
        // them (jobs run in the order they start). Secure deletion zeroes the freed pages.
        runFor(QCoreApplication::instance(),
               m_db->execute(QStringLiteral("UPDATE items SET name_lower = '' WHERE name_lower <> ''")),
               QStringLiteral("StandaloneVaultDb"));
    }
    return m_db;
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> StandaloneVaultDb::openStandaloneDb() {
    auto db = handle();
    co_await db->ensureOpen();
    co_return db;
}

QString StandaloneVaultDb::nextUpdatedAt() {
    // Strictly increasing, so the row written last always sorts first even when two writes
    // fall in the same millisecond.
    std::int64_t micros = m_clock->now().microsSinceEpoch();
    // With a last stamp of 1000, a clock that reads 1000 or has gone back to 990 gives 1001, and
    // the next such call 1002.
    if (micros <= m_lastStampMicros) {
        micros = m_lastStampMicros + 1;
    }
    m_lastStampMicros = micros;
    return DateTime::fromMicrosSinceEpoch(micros, false).toIso8601();
}

// Needs no keys, as the blobs are returned still encrypted. Offsets count from the newest row, so
// a save between two pages shifts the rows behind it; readItemRows continues from a cursor
// instead.
QCoro::Task<StoredItemRows> StandaloneVaultDb::readItemPageRows(int limit, int offset,
                                                                ItemPageFilter filter) {
    auto db = handle();
    ItemWhere where = buildItemWhere(filter);
    where.args.emplace_back(static_cast<std::int64_t>(limit));
    where.args.emplace_back(static_cast<std::int64_t>(offset));
    // Limit and offset come last in the SQL and so were appended after the filter's arguments.
    const QString sql = QStringLiteral("SELECT id, enc_json FROM items ") + where.clause +
                        QStringLiteral(" ORDER BY updated_at DESC LIMIT ? OFFSET ?");
    co_return storedRowsOf(co_await db->query(sql, where.args));
}

// The key store is used after the query has returned, so it must outlive the task. If 50 rows are
// read and 2 cannot be decrypted, the page has 48 items but rowsRead is 50, the number by which
// the next offset has to advance.
QCoro::Task<ItemPage> StandaloneVaultDb::loadItemPage(const StandaloneKeyStore& keys, int limit, int offset,
                                                      ItemPageFilter filter) {
    const StoredItemRows rows = co_await readItemPageRows(limit, offset, filter);
    ItemPage page;
    page.rowsRead = rows.read;
    for (const StoredItemRow& row : rows.rows) {
        if (auto item = standaloneItemOfBlob(keys, row.blob, m_clock->now())) {
            page.items.push_back(std::move(*item));
        }
    }
    co_return page;
}

// Counts rows without decrypting them, so the result can be higher than the number of items that
// loadItemPage yields.
QCoro::Task<int> StandaloneVaultDb::countItems(ItemPageFilter filter) {
    auto db = handle();
    const ItemWhere where = buildItemWhere(filter);
    const QString sql = QStringLiteral("SELECT COUNT(*) AS c FROM items ") + where.clause;
    const SqlResult r = co_await db->query(sql, where.args);
    co_return countValue(r);
}

// A row that backfillItemMetadata cannot decrypt keeps meta_ready = 0, so this stays false for as
// long as such a row exists.
QCoro::Task<bool> StandaloneVaultDb::isMetadataComplete() {
    auto db = handle();
    const SqlResult r =
        co_await db->query(QStringLiteral("SELECT COUNT(*) AS c FROM items WHERE meta_ready = 0"));
    co_return countValue(r) == 0;
}

// Decrypts the pending rows first and then writes their columns in one transaction, so a failure
// midway leaves none of them half done and a later call finds them again. updated_at is not
// touched, which keeps the items in their order. The result counts the rows prepared for update,
// without the unreadable ones.
QCoro::Task<int> StandaloneVaultDb::backfillItemMetadata(const StandaloneKeyStore& keys) {
    auto db = handle();
    const SqlResult rows =
        co_await db->query(QStringLiteral("SELECT id, enc_json FROM items WHERE meta_ready = 0"));
    if (rows.empty()) {
        co_return 0;
    }
    std::vector<SqlArgs> updates;
    for (const auto& row : rows.rows) {
        auto item = itemOfBlob(keys, row[1], m_clock->now());
        if (!item) {
            continue; // stays meta_ready = 0
        }
        // The order follows the placeholders of the UPDATE below, with the id last for its WHERE.
        updates.push_back({static_cast<std::int64_t>(cipherTypeLocalNumber(item->type)),
                           textOrNull(item->folderId), static_cast<std::int64_t>(item->favorite ? 1 : 0),
                           noPlainName(), row[0]});
    }
    // The job captures a copy of the list, because the job is moved away while updates is still
    // needed for the returned count.
    auto job = [updates](SqliteConnection& c) {
        c.transaction([&] {
            for (const auto& args : updates) {
                c.execute(
                    QStringLiteral("UPDATE items SET type = ?, folder_id = ?, favorite = ?, name_lower = ?, "
                                   "meta_ready = 1 WHERE id = ?"),
                    args);
            }
        });
    };
    co_await db->run(std::move(job));
    co_return static_cast<int>(updates.size());
}

// The keys are used before the first await, so locking the vault while the write is pending does
// not affect it. Without keys the encryption throws before anything is queued.
QCoro::Task<> StandaloneVaultDb::upsertItemRow(VaultItem item, const StandaloneKeyStore& keys) {
    auto db = handle();
    const QString blob = encryptStandaloneBlobNow(keys, QString::fromStdString(itemToJsonText(item)));
    // Seven values for the seven placeholders; meta_ready is the literal 1, as the plain columns
    // are written along with the blob and need no backfill.
    const SqlArgs args{item.id,
                       blob,
                       nextUpdatedAt(),
                       static_cast<std::int64_t>(cipherTypeLocalNumber(item.type)),
                       textOrNull(item.folderId),
                       static_cast<std::int64_t>(item.favorite ? 1 : 0),
                       noPlainName()};
    co_await db->execute(
        QStringLiteral("INSERT OR REPLACE INTO items (id, enc_json, updated_at, type, folder_id, "
                       "favorite, name_lower, meta_ready) VALUES (?, ?, ?, ?, ?, ?, ?, 1)"),
        args);
}

// An id that is not in the table deletes nothing and is not an error.
QCoro::Task<> StandaloneVaultDb::deleteItemRow(QString id) {
    auto db = handle();
    const SqlArgs args{id};
    co_await db->execute(QStringLiteral("DELETE FROM items WHERE id = ?"), args);
}

// There is no ORDER BY, so callers must not rely on the order of the folders.
QCoro::Task<StoredItemRows> StandaloneVaultDb::readFolderRows() {
    auto db = handle();
    co_return storedRowsOf(co_await db->query(QStringLiteral("SELECT id, enc_json FROM folders")));
}

QCoro::Task<QList<VaultFolder>> StandaloneVaultDb::readFolders(const StandaloneKeyStore& keys) {
    const StoredItemRows rows = co_await readFolderRows();
    QList<VaultFolder> folders;
    for (const StoredItemRow& row : rows.rows) {
        if (auto folder = standaloneFolderOfBlob(keys, row.blob)) {
            folders.push_back(std::move(*folder));
        }
    }
    co_return folders;
}

QCoro::Task<> StandaloneVaultDb::upsertFolderRow(VaultFolder folder, const StandaloneKeyStore& keys) {
    auto db = handle();
    OrderedJson json;
    // These two names are what standaloneFolderOfBlob reads back. The folder's name is stored
    // inside the blob alone, while the id is also the plain primary key.
    json["id"] = folder.id.toStdString();
    json["name"] = folder.name.toStdString();
    const QString blob = encryptStandaloneBlobNow(keys, QString::fromStdString(json.dump()));
    const SqlArgs args{folder.id, blob};
    co_await db->execute(QStringLiteral("INSERT OR REPLACE INTO folders (id, enc_json) VALUES (?, ?)"), args);
}

// Loads the whole table and decrypts it in one go on the calling thread, newest first;
// readItemRows is the way to take it in limited runs.
QCoro::Task<QList<VaultItem>> StandaloneVaultDb::readAllItems(const StandaloneKeyStore& keys) {
    auto db = handle();
    const SqlResult rows =
        co_await db->query(QStringLiteral("SELECT enc_json FROM items ORDER BY updated_at DESC"));
    QList<VaultItem> items;
    for (const auto& row : rows.rows) {
        if (auto item = itemOfBlob(keys, row[0], m_clock->now())) {
            items.push_back(std::move(*item));
        }
    }
    co_return items;
}

// Pass no cursor for the first run and the returned one for each further run; a run without rows
// leaves the cursor unset. With a limit of 2 and rows (t3, 7), (t3, 5), (t2, 9), the first run
// ends at (t3, 5) and the second starts at (t2, 9). The rowid separates rows that share a stamp,
// which would otherwise be skipped or repeated.
QCoro::Task<StoredItemRows> StandaloneVaultDb::readItemRows(std::optional<StoredRowCursor> after, int limit) {
    auto db = handle();
    // updated_at and then rowid is the order of idx_items_updated, so each run is a range of
    // that index and the run after a save still starts where the last one ended.
    SqlArgs args;
    QString where;
    if (after) {
        where = QStringLiteral("WHERE (updated_at, rowid) < (?, ?) ");
        args.emplace_back(after->updatedAt);
        args.emplace_back(after->rowId);
    }
    args.emplace_back(static_cast<std::int64_t>(limit));
    const SqlResult result =
        co_await db->query(QStringLiteral("SELECT id, enc_json, updated_at, rowid FROM items ") + where +
                               QStringLiteral("ORDER BY updated_at DESC, rowid DESC LIMIT ?"),
                           args);
    StoredItemRows out = storedRowsOf(result);
    // The cursor is the last row read, whether or not it had an id and a blob.
    for (auto row = result.rows.rbegin(); row != result.rows.rend(); ++row) {
        const auto updatedAt = sqlText((*row)[2]);
        const auto rowId = sqlInt((*row)[3]);
        // A last row without a usable stamp cannot serve as a cursor, so the search goes back to
        // the nearest one that can.
        if (updatedAt && rowId) {
            out.after = StoredRowCursor{*updatedAt, *rowId};
            break;
        }
    }
    co_return out;
}

QCoro::Task<> StandaloneVaultDb::closeStandaloneDb() {
    if (!m_db) {
        co_return;
    }
    // Moved out before the await, so an operation that starts during the close finds no database
    // and has handle() make a new one instead of using the one being closed.
    auto db = std::move(m_db);
    co_await db->close();
    // An operation during the close opened the file again and keeps the lock.
    if (!m_db) {
        // Released after the close has finished, so no other holder of the lock can open the file
        // while this one still has it open.
        m_lock.reset();
    }
}

// Creating the object touches no file; the lock and the database wait for the first operation.
const Provider<StandaloneVaultDb> StandaloneVaultDbProvider{
    "StandaloneVaultDbProvider",
    [](ProviderContainer& c) { return std::make_shared<StandaloneVaultDb>(c.read(clockProvider)); }};

} // namespace kelvory
