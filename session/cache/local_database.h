#pragma once

#include "core/db_crypto.h"

#include "platform/async_mutex.h"
#include "platform/clock.h"
#include "platform/provider_container.h"
#include "platform/sqlite_database.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

using CacheJson = nlohmann::ordered_json;

// One readable row of the offline write queue.
struct WriteQueueEntry {
    std::int64_t id = 0;
    QString cipherId;
    QString action;
    CacheJson payload; // the decoded request body
};

// "vault_cache.db" in the databases folder (schema version 2): the last sync reply and the
// offline write queue, every vault value in it a DbCrypto blob. Reads, patches and writes of
// the cached reply run one after another, so the stored row is always one whole reply.
class LocalDatabase {
public:
    LocalDatabase(std::shared_ptr<const DbCrypto> crypto, std::shared_ptr<Clock> clock, QString path = {});

    QCoro::Task<std::shared_ptr<SqliteDatabase>> openCacheDatabase();
    // The cached reply's JSON text, or nothing. A reply that does not decrypt (the database
    // key changed) is deleted and reads as nothing.
    QCoro::Task<std::optional<QString>> readSyncCache();
    QCoro::Task<> writeSyncCache(QString json);
    // The same from the reply's UTF-8 text, as the server sent it.
    QCoro::Task<> writeSyncCacheUtf8(QByteArray json);
    // Applies the change to the decoded reply and stores it; any failure drops the cache.
    QCoro::Task<> patchSyncCache(std::function<void(CacheJson&)> mutator);

    // The general form behind the patches: the mutator returns whether to store its result.
    // On a failure the cache is dropped (dropOnFailure) or kept, and the failure is passed on.
    QCoro::Task<> modifySyncCache(std::function<bool(CacheJson&)> mutator, bool dropOnFailure);

    QCoro::Task<> enqueueWrite(QString cipherId, CacheJson request);
    // Oldest first; unreadable rows are deleted silently and left out.
    QCoro::Task<QList<WriteQueueEntry>> readWriteQueue();
    QCoro::Task<> deleteWriteQueueEntry(std::int64_t id);
    QCoro::Task<int> pendingWriteCount();

    const QString& path() const { return m_path; }

private:
    std::shared_ptr<SqliteDatabase> handle();
    QCoro::Task<std::optional<QString>> readSyncCacheLocked();
    QCoro::Task<> writeSyncCacheLocked(QString json);
    QCoro::Task<> storeSyncCacheBlob(QString blob);
    QCoro::Task<> dropSyncCache();

    std::shared_ptr<const DbCrypto> m_crypto;
    std::shared_ptr<Clock> m_clock;
    QString m_path;
    std::shared_ptr<SqliteDatabase> m_db;
    AsyncMutex m_cacheMutex; // the cached reply: one read-modify-write at a time
};

extern const Provider<LocalDatabase> LocalDatabaseProvider;

// The schema steps, exposed for tests that check the statements.
void createCacheSchema(SqliteConnection& c);
void upgradeCacheSchema(SqliteConnection& c);

// Edits of the cached reply after item, folder and collection calls.
// Sets the deleted date ("DeletedDate" when the cipher has that key, else "deletedDate") of
// the ciphers with these ids; nothing (null) for a restore. Failures are logged as
// "[VaultRepo] _patchSyncCacheCiphers failed: ..." and keep the cache as it was.
QCoro::Task<> patchSyncCacheCiphers(LocalDatabase& db, QSet<QString> ids, std::optional<QString> deletedDate);
// Removes those ciphers; failures logged as "[VaultRepo] _removeFromSyncCache failed: ...".
QCoro::Task<> removeFromSyncCache(LocalDatabase& db, QSet<QString> ids);
// Mutators for patchSyncCache (a failure there drops the cache).
std::function<void(CacheJson&)> removeCachedFolder(QString id);
std::function<void(CacheJson&)> clearCachedCipherFolder(QString id);
std::function<void(CacheJson&)> removeCachedCollection(QString id);
std::function<void(CacheJson&)> dropCachedCipherCollection(QString id);

} // namespace kelvory
