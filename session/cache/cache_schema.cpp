#include "session/cache/cache_schema.h"

#include "session/auth/account_label.h"

namespace kelvory {

namespace {

// Each step tolerates what it would make: a file that an older build stamped down to its own
// version runs the steps again over the tables and columns they made before.

// The ids only grow (AUTOINCREMENT), so a replaced copy moves behind every earlier one: the
// mark a sync takes before its download covers exactly what its reply can hold.
void createAcknowledgedTable(SqliteConnection& c) {
    c.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS acknowledged (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                             "account TEXT NOT NULL, kind TEXT NOT NULL, record_id TEXT NOT NULL, "
                             "body TEXT NOT NULL, acknowledged_at TEXT NOT NULL, "
                             "UNIQUE (account, kind, record_id))"));
}

bool hasColumn(SqliteConnection& c, const char* table, const char* column) {
    return !c.query(QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"),
                    SqlArgs{QString::fromLatin1(table), QString::fromLatin1(column)})
                .empty();
}

void addAccountColumn(SqliteConnection& c, const char* table) {
    if (!hasColumn(c, table, "account")) {
        c.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN account TEXT").arg(QLatin1String(table)));
    }
}

// The offline edits the server refused, kept until the user has been told: a refusal met by a
// replay whose sync then failed, or by the last run before a restart, is still shown. Written
// so that a file which already has it (a newer build opened it before) takes the step too.
void createRefusalsTable(SqliteConnection& c) {
    c.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS refused_writes (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT "
        "NULL, "
        "cipher_id TEXT NOT NULL, name TEXT NOT NULL, status INTEGER NOT NULL, refused_at TEXT NOT NULL)"));
}

// Which addresses name one server, each with the address its accounts' labels use (its
// anchor), and the label of the signed-in session's rows with the digest of its refresh token.
void createAccountTables(SqliteConnection& c) {
    c.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS server_addresses (address TEXT PRIMARY KEY, anchor TEXT NOT NULL)"));
    c.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS signed_in_session (id INTEGER PRIMARY KEY CHECK (id = 1), "
                       "who TEXT NOT NULL, session TEXT NOT NULL, label TEXT NOT NULL)"));
}

} // namespace

void createCacheSchema(SqliteConnection& c) {
    c.execute(QStringLiteral("CREATE TABLE sync_cache (id INTEGER PRIMARY KEY, raw_json TEXT NOT NULL, "
                             "synced_at TEXT NOT NULL, account TEXT)"));
    c.execute(QStringLiteral(
        "CREATE TABLE write_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, cipher_id TEXT NOT NULL, "
        "action TEXT NOT NULL, payload_json TEXT NOT NULL, created_at TEXT NOT NULL, account TEXT)"));
    createAcknowledgedTable(c);
    createRefusalsTable(c);
    createAccountTables(c);
}

void upgradeCacheSchema(SqliteConnection& c, int oldVersion,
                        const std::function<QString(const QString& payloadBlob)>& ownerOf,
                        const std::optional<QString>& serverAtUpgrade) {
    if (oldVersion < 2) {
        c.execute(QStringLiteral("DELETE FROM sync_cache"));
        c.execute(QStringLiteral("DELETE FROM write_queue"));
    }
    if (oldVersion < 3) {
        addAccountColumn(c, "sync_cache");
        addAccountColumn(c, "write_queue");
        // Rows an account already claims stay its own; only the rows written without one are
        // filed by their bodies.
        const SqlResult rows =
            c.query(QStringLiteral("SELECT id, payload_json FROM write_queue WHERE account IS NULL"));
        for (const auto& row : rows.rows) {
            const auto id = sqlInt(row[0]);
            const auto blob = sqlText(row[1]);
            if (!id) {
                continue;
            }
            std::optional<QString> owner;
            try {
                owner = blob ? std::optional(ownerOf(*blob)) : std::nullopt;
            } catch (const std::exception&) {
                owner.reset();
            }
            if (owner) {
                c.execute(QStringLiteral("UPDATE write_queue SET account = ? WHERE id = ?"),
                          SqlArgs{*owner, *id});
            } else {
                c.execute(QStringLiteral("DELETE FROM write_queue WHERE id = ?"), SqlArgs{*id});
            }
        }
    }
    if (oldVersion < 4) {
        createAcknowledgedTable(c);
        if (serverAtUpgrade) {
            // The rows were written for the server configured then, which is the one configured
            // now unless the settings changed in between; it is the best the file can know.
            for (const char* table : {"sync_cache", "write_queue"}) {
                const SqlResult labels =
                    c.query(QStringLiteral("SELECT DISTINCT account FROM %1 WHERE account IS NOT NULL")
                                .arg(QLatin1String(table)));
                for (const auto& row : labels.rows) {
                    const std::optional<QString> label = sqlText(row[0]);
                    // "" is nobody's (a body that named no account), and stays so.
                    if (label && !label->isEmpty() && isLabelWithoutServer(*label)) {
                        c.execute(QStringLiteral("UPDATE %1 SET account = ? WHERE account = ?")
                                      .arg(QLatin1String(table)),
                                  SqlArgs{labelOnServer(*serverAtUpgrade, *label), *label});
                    }
                }
            }
        }
    }
    if (oldVersion < 5) {
        // The queued rows stay as older builds wrote them (a whole request, action "update"):
        // converting one needs the account's keys, which a schema step does not have. The
        // replay sends such a row as it stands only while it opens with the item's key of then.
        createRefusalsTable(c);
    }
    if (oldVersion < 6) {
        createAccountTables(c);
        // Every address the rows were filed under stays the anchor of its server, so each
        // account finds its rows under the label it used before.
        for (const char* table : {"sync_cache", "write_queue", "acknowledged", "refused_writes"}) {
            const SqlResult labels =
                c.query(QStringLiteral("SELECT DISTINCT account FROM %1 WHERE account IS NOT NULL")
                            .arg(QLatin1String(table)));
            for (const auto& row : labels.rows) {
                const QString address = labelAddress(sqlText(row[0]).value_or(QString()));
                if (!address.isEmpty()) {
                    c.execute(QStringLiteral(
                                  "INSERT OR IGNORE INTO server_addresses (address, anchor) VALUES (?, ?)"),
                              SqlArgs{address, address});
                }
            }
        }
    }
}

} // namespace kelvory
