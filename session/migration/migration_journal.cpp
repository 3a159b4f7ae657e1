/*
 * Remembers in a SQLite file which standalone folders and items already have a server id, for one
 * account at a time. resume ties the record to an account and returns both maps, recordFolder and
 * recordItem add pairs, and clear empties every table. The record methods do not check the
 * account, so resume has to come first in a run.
 */
#include "session/migration/migration_journal.h"

#include "session/auth/account_label.h"

#include "platform/app_paths.h"

#include <QDir>

namespace kelvory {

namespace {

void createJournalSchema(SqliteConnection& c) {
    // The check on id allows this table a single row, so the journal can belong to only one
    // account.
    c.execute(
        QStringLiteral("CREATE TABLE run (id INTEGER PRIMARY KEY CHECK (id = 1), account TEXT NOT NULL)"));
    c.execute(
        QStringLiteral("CREATE TABLE folders (standalone_id TEXT PRIMARY KEY, server_id TEXT NOT NULL)"));
    c.execute(QStringLiteral("CREATE TABLE items (standalone_id TEXT PRIMARY KEY, server_id TEXT NOT NULL)"));
}

QHash<QString, QString> idMap(SqliteConnection& c, const QString& table) {
    QHash<QString, QString> out;
    // A table name cannot be bound as an SQL parameter, so it is joined into the text; the callers
    // pass fixed names.
    const SqlResult rows = c.query(QStringLiteral("SELECT standalone_id, server_id FROM ") + table);
    for (const auto& row : rows.rows) {
        const auto from = sqlText(row[0]);
        const auto to = sqlText(row[1]);
        if (from && to) {
            out.insert(*from, *to);
        }
    }
    return out;
}

// Both callers wrap this in a transaction, so the three tables are emptied together or not at all.
void clearAll(SqliteConnection& c) {
    c.execute(QStringLiteral("DELETE FROM run"));
    c.execute(QStringLiteral("DELETE FROM folders"));
    c.execute(QStringLiteral("DELETE FROM items"));
}

} // namespace

QString migrationJournalPath() {
    return QDir(app_paths::databasesDir()).filePath(QStringLiteral("standalone_migration.db"));
}

MigrationJournal::MigrationJournal(QString path) : m_path(std::move(path)) {}

// The database object is made on first use and then shared. Each coroutine keeps its own pointer,
// which holds the object alive across the await.
std::shared_ptr<SqliteDatabase> MigrationJournal::handle() {
    if (!m_db) {
        m_db = std::make_shared<SqliteDatabase>(m_path, 1, createJournalSchema,
                                                [](SqliteConnection&, int, int) {});
    }
    return m_db;
}

QCoro::Task<MigrationRecord> MigrationJournal::resume(QString account) {
    auto db = handle();
    auto job = [account](SqliteConnection& c) {
        // One transaction covers the account check, the clearing and the reading, so a failure
        // cannot leave one account's ids under another's label.
        return c.transaction([&] {
            const SqlResult run = c.query(QStringLiteral("SELECT account FROM run WHERE id = 1"));
            const std::optional<QString> stored = run.empty() ? std::nullopt : sqlText(run.rows[0][0]);
            // A run recorded before the account's label named its server was this account's
            // when the subject matches and that server is the one configured now.
            if (stored && isLabelWithoutServer(*stored) && !isLabelWithoutServer(account) &&
                account.endsWith(QLatin1Char(' ') + *stored)) {
                // Only the label changes here and the recorded ids stay. If "u1" counts as a label
                // without a server and "host u1" does not, a record stored as "u1" passes to "host
                // u1".
                c.execute(QStringLiteral("UPDATE run SET account = ? WHERE id = 1"), {account});
            } else if (stored != account) {
                // With no stored row the optional is empty and differs from the account, so a
                // first run comes here too. Clearing must precede the insert, because an old row
                // with id 1 would make it fail.
                clearAll(c);
                c.execute(QStringLiteral("INSERT INTO run (id, account) VALUES (1, ?)"), {account});
            }
            return MigrationRecord{idMap(c, QStringLiteral("folders")), idMap(c, QStringLiteral("items"))};
        });
    };
    MigrationRecord record = co_await db->run(std::move(job));
    co_return record;
}

QCoro::Task<> MigrationJournal::recordFolder(QString standaloneId, QString serverId) {
    auto db = handle();
    const SqlArgs args{standaloneId, serverId};
    // Recording the same standalone id again replaces its server id instead of failing on the
    // primary key.
    co_await db->execute(
        QStringLiteral("INSERT OR REPLACE INTO folders (standalone_id, server_id) VALUES (?, ?)"), args);
}

QCoro::Task<> MigrationJournal::recordItem(QString standaloneId, QString serverId) {
    auto db = handle();
    const SqlArgs args{standaloneId, serverId};
    co_await db->execute(
        QStringLiteral("INSERT OR REPLACE INTO items (standalone_id, server_id) VALUES (?, ?)"), args);
}

QCoro::Task<> MigrationJournal::clear() {
    auto db = handle();
    // The run row goes as well, so the next resume starts an empty record for whichever account it
    // is given.
    auto job = [](SqliteConnection& c) { c.transaction([&] { clearAll(c); }); };
    co_await db->run(std::move(job));
}

const Provider<MigrationJournal> MigrationJournalProvider{
    "MigrationJournalProvider", [](ProviderContainer&) { return std::make_shared<MigrationJournal>(); }};

} // namespace kelvory
