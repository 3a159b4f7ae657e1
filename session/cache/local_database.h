#pragma once

#include "core/db_crypto.h"
#include "core/server_settings.h"
#include "core/session_secrets.h"

#include "platform/async_mutex.h"
#include "platform/clock.h"
#include "platform/exclusive_file_lock.h"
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

// The server's own copies of the items and folders it took from this app since the cached
// reply was written, each as the JSON text the server answered with (a cipher object, or a
// folder's {"id", "name", "revisionDate"}).
struct AcknowledgedCopies {
    std::vector<QByteArray> ciphers;
    std::vector<QByteArray> folders;
};

enum class AcknowledgedKind { cipher, folder };

// One readable row of the offline write queue.
struct WriteQueueEntry {
    std::int64_t id = 0;
    QString cipherId;
    QString action;
    CacheJson payload; // the decoded request body
};

// An offline edit the server refused, kept until the user was told (refused_writes).
struct StoredRefusal {
    std::int64_t id = 0;
    QString cipherId;
    QString name; // the item's name as the user knew it (sealed on disk)
    int status = 0;
};

// "vault_cache.db" in the databases folder (schema version 6): the last sync reply, the copies
// of what the server acknowledged since (table acknowledged), and the offline write queue,
// every vault value in it a DbCrypto blob. Reads, patches and writes of the cached reply run
// one after another, so the stored row is always one whole reply.
//
// The offline view is the cached reply with the acknowledged copies laid over it: a change
// the server took is stored as the server's copy of that one record, in one transaction, so
// no save rewrites a large vault's whole reply, and a crash leaves the record's old copy or
// its new one. The next reply written (a later sync's) takes the place of the copies that
// were acknowledged before its download began.
//
// Every row belongs to one account, told by its label (accountLabel: the server and the
// token's subject):
// the cached reply is read only by the account that stored it, and a queued edit is read,
// counted and replayed only for its own account, so nothing one account queued ever goes to
// another account's server. Rows of an account that is not signed in stay as they are until
// it signs in again. The calls without an account act for the signed-in one (read from the
// secure store at each call): while nobody is signed in they read nothing and count 0.
// Without a secure store (a database made for one account only) every row belongs to the one
// unnamed account "".
class LocalDatabase {
public:
    // servers: where the configured server's address is read for the labels (none: every
    // label names no server).
    LocalDatabase(std::shared_ptr<const DbCrypto> crypto, std::shared_ptr<Clock> clock, QString path = {},
                  std::shared_ptr<const SessionSecrets> accounts = nullptr,
                  std::shared_ptr<const ServerSettings> servers = nullptr);

    // The label the rows of this token's account are filed under: "server:<address> <who>",
    // where the address is the one this file first knew the account's server by, whichever of
    // its addresses is configured now. One server's addresses are those configured together
    // (the internal one beside the external one) and those where the server accepted a session
    // that began at another (serverAccepted). While a session lasts (the same refresh token,
    // kept as a digest) its label stays, so a respelled address keeps the queue and the offline
    // copy even before any server is reached; a new sign-in files its rows by the addresses.
    // Rows the same account filed under another address of its server are filed under the
    // label first.
    QCoro::Task<QString> accountFor(QString token);
    // The signed-in account's label, its rows claimed as accountFor does; none while nobody is
    // signed in.
    QCoro::Task<std::optional<QString>> signedInAccount();
    // The server at the configured addresses accepted the session of this account's label (an
    // authenticated request answered): they are that server's, and the rows filed under any of
    // them are the account's.
    QCoro::Task<> serverAccepted(QString account);
    // Queued rows that no account's label can ever match (a label naming no server, left by an
    // upgrade from a file that named none while no server was configured): they are never
    // sent, and the user is told how many there are.
    QCoro::Task<int> unclaimableWriteCount();

    QCoro::Task<std::shared_ptr<SqliteDatabase>> openCacheDatabase();
    // The cached reply's JSON text, or nothing (nothing stored for the signed-in account). A
    // reply that does not decrypt (the database key changed) is deleted and reads as nothing.
    QCoro::Task<std::optional<QString>> readSyncCache();
    // Stores the reply for the signed-in account ("not_authenticated" while nobody is).
    QCoro::Task<> writeSyncCache(QString json);
    // The same from the reply's UTF-8 text, as the server sent it, for the account given. The
    // acknowledged copies up to `replacesThrough` (acknowledgedMark before the reply's
    // download) go with the write, in its transaction; later ones stay over it.
    QCoro::Task<> writeSyncCacheUtf8(QString account, QByteArray json,
                                     std::optional<std::int64_t> replacesThrough = std::nullopt);
    // Applies the change to the decoded reply and stores it; any failure drops the cache.
    QCoro::Task<> patchSyncCache(std::function<void(CacheJson&)> mutator);

    // The general form behind the patches: the mutator returns whether to store its result.
    // On a failure the cache is dropped (dropOnFailure) or kept, and the failure is passed on.
    // The acknowledged copies get the same change, each seen as a reply of that one record
    // (under "ciphers" or "folders"), in the transaction that stores the reply; a copy the
    // change takes out of its list goes.
    QCoro::Task<> modifySyncCache(std::function<bool(CacheJson&)> mutator, bool dropOnFailure);

    // Stores the server's copy of a record it acknowledged, for the account given, in place of
    // any earlier one. For a cipher update (supersedesQueued), the account's queued edits of
    // that cipher go in the same transaction: the change the server took was made over them,
    // and sent later they would undo it.
    QCoro::Task<> storeAcknowledged(QString account, AcknowledgedKind kind, QString id, QByteArray json,
                                    bool supersedesQueued = false);
    // The signed-in account's acknowledged copies, oldest first; rows that do not decrypt are
    // deleted silently and left out.
    QCoro::Task<AcknowledgedCopies> readAcknowledged();
    // The newest acknowledged copy's place (0 with none): a reply downloaded after this point
    // holds every copy up to it.
    QCoro::Task<std::int64_t> acknowledgedMark();

    // Queues an edit for the account given, or for the signed-in one ("not_authenticated"
    // while nobody is).
    QCoro::Task<> enqueueWrite(QString account, QString cipherId, CacheJson request);
    QCoro::Task<> enqueueWrite(QString cipherId, CacheJson request);
    // Queues an offline edit of an item for the account given (action "edit", payload
    // {"base", "changed"}, see queued_edit.h). A later edit of the same item goes into its row:
    // its changed fields over the row's, the copy the first edit started from kept.
    QCoro::Task<> enqueueEdit(QString account, QString cipherId, CacheJson startedFrom, CacheJson changed);
    // The replay's end of one row the server took: the server's answer stored as the
    // acknowledged copy of the cipher and the row gone, in one transaction, so a crash leaves
    // the row to send or the answer to show, never neither.
    QCoro::Task<> acknowledgeQueued(QString account, std::int64_t rowId, QString cipherId, QByteArray answer);
    // The replay's end of one row the server refused: the refusal kept and the row gone, in
    // one transaction. The refusal stays until forgetRefusals, whatever happens in between (a
    // failed sync, a restart).
    QCoro::Task<> refuseQueued(QString account, std::int64_t rowId, QString cipherId, QString name,
                               int status);
    // The account's kept refusals, oldest first; rows that do not decrypt are deleted.
    QCoro::Task<QList<StoredRefusal>> readRefusals(QString account);
    QCoro::Task<QList<StoredRefusal>> readRefusals();
    // The user has been told of these.
    QCoro::Task<> forgetRefusals(QList<std::int64_t> ids);
    // The account's rows, oldest first; unreadable rows are deleted silently and left out.
    QCoro::Task<QList<WriteQueueEntry>> readWriteQueue(QString account);
    QCoro::Task<QList<WriteQueueEntry>> readWriteQueue();
    QCoro::Task<> deleteWriteQueueEntry(std::int64_t id);
    // The number of the account's queued rows (the signed-in account's without one).
    QCoro::Task<int> pendingWriteCount(QString account);
    QCoro::Task<int> pendingWriteCount();

    const QString& path() const { return m_path; }

private:
    // The open handle's database; the first call reads the configured server's address for the
    // schema step that names it (see upgradeCacheSchema).
    QCoro::Task<std::shared_ptr<SqliteDatabase>> database();
    QCoro::Task<QString> requireSignedInAccount();
    QCoro::Task<QStringList> configuredAddresses(); // the internal one first
    QCoro::Task<std::optional<QString>> sessionDigest();
    QCoro::Task<std::optional<QString>> readSyncCacheLocked(const QString& account);
    QCoro::Task<> writeSyncCacheLocked(const QString& account, QString json);
    QCoro::Task<> storeSyncCacheBlob(const QString& account, QString blob);
    QCoro::Task<> dropSyncCache(const QString& account);

    std::shared_ptr<const DbCrypto> m_crypto;
    std::shared_ptr<Clock> m_clock;
    QString m_path;
    std::shared_ptr<const SessionSecrets> m_accounts;
    std::shared_ptr<const ServerSettings> m_servers;
    std::unique_ptr<ExclusiveFileLock> m_lock; // the file's, for as long as this opener lives
    std::shared_ptr<SqliteDatabase> m_db;
    AsyncMutex m_cacheMutex; // the cached reply: one read-modify-write at a time
    QSet<QString> m_claimed; // the accounts and addresses whose rows were claimed since the last change
};

extern const Provider<LocalDatabase> LocalDatabaseProvider;

} // namespace kelvory
