#pragma once

#include "platform/provider_container.h"
#include "platform/sqlite_database.h"

#include <QHash>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// What an unfinished migration already put on the server: standalone id -> server id, for
// folders and for items.
struct MigrationRecord {
    QHash<QString, QString> folders;
    QHash<QString, QString> items;
};

// "standalone_migration.db" in the databases folder.
QString migrationJournalPath();

// The record of a migration of the standalone vault that has not finished yet, kept beside
// (never inside) the standalone vault, so that a run stopped by a failure resumes where it
// stopped instead of sending items twice. Holds identifiers only, no vault content.
class MigrationJournal {
public:
    explicit MigrationJournal(QString path = migrationJournalPath());

    // The record of the unfinished run for this server account; a record left by another
    // account is dropped first (its ids mean nothing there).
    QCoro::Task<MigrationRecord> resume(QString account);
    QCoro::Task<> recordFolder(QString standaloneId, QString serverId);
    QCoro::Task<> recordItem(QString standaloneId, QString serverId);
    // After a finished run.
    QCoro::Task<> clear();

    const QString& path() const { return m_path; }

private:
    std::shared_ptr<SqliteDatabase> handle();

    QString m_path;
    std::shared_ptr<SqliteDatabase> m_db;
};

extern const Provider<MigrationJournal> MigrationJournalProvider;

} // namespace kelvory
