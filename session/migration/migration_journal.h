#pragma once

#include "platform/provider_container.h"
#include "platform/sqlite_database.h"

#include <QHash>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// What the migrations already put on the server: standalone id -> server id, for
// folders and for items.
struct MigrationRecord {
    QHash<QString, QString> folders;
    QHash<QString, QString> items;
};

// "standalone_migration.db" in the databases folder.
QString migrationJournalPath();

// The record of what the migrations of the standalone vault to one server account sent, kept
// beside (never inside) the standalone vault and after a run finished, so that a run stopped
// by a failure resumes where it stopped and a later one sends nothing again. Holds
// identifiers only, no vault content.
class MigrationJournal {
public:
    explicit MigrationJournal(QString path = migrationJournalPath());

    // The record for this server account; a record left by another account is dropped first
    // (its ids mean nothing there).
    QCoro::Task<MigrationRecord> resume(QString account);
    QCoro::Task<> recordFolder(QString standaloneId, QString serverId);
    QCoro::Task<> recordItem(QString standaloneId, QString serverId);
    // Forgets everything recorded.
    QCoro::Task<> clear();

    const QString& path() const { return m_path; }

private:
    std::shared_ptr<SqliteDatabase> handle();

    QString m_path;
    std::shared_ptr<SqliteDatabase> m_db;
};

extern const Provider<MigrationJournal> MigrationJournalProvider;

} // namespace kelvory
