#pragma once

#include "core/cipher_request.h"
#include "core/crypto.h"
#include "core/secure_storage.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"
#include "platform/async_mutex.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"
#include "session/cache/local_database.h"
#include "session/plaintext_holders.h"
#include "session/sync/sync_response.h"
#include "session/vault/cipher_decryptor.h"
#include "session/vault/entry_assembly.h"
#include "session/vault/sync_cache_writer.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"
#include "session/vault/write_queue_replay.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

class LocalDatabase;

struct SyncResult {
    QList<VaultCollection> collections;
    QList<VaultFolder> folders;
    bool fromCache = false;
    QList<VaultItemSummary> entries;
    // The entries' search keys in their order, folded where the summaries were made and made
    // into the key map's storage (absent where a sync made none).
    std::shared_ptr<std::vector<SearchKeyMap::Prepared>> entryKeys;
    // Every item, when a first load decrypted them with the entries; their search keys are
    // in it too unless entryKeys holds them.
    std::shared_ptr<const DecryptedMaps> decrypted;
    // The order of the sorted active list, when worked out with the entries (see
    // VaultLoadedState::presetActiveOrder).
    std::shared_ptr<const std::vector<qsizetype>> activeOrder;
    // The offline edits the server refused and the user has not been told of yet: this sync's
    // replay's and those of earlier ones whose notice was never shown (refusalsShown).
    QList<RejectedWrite> rejectedWrites;
    int pendingWrites = 0; // rows left in the write queue when the sync ended
    // Queued rows no account can claim (LocalDatabase::unclaimableWriteCount): never sent.
    int unclaimableWrites = 0;
    // The repository's turn, when sync was asked to keep it: the changes that wait for the
    // sync start when this goes.
    std::shared_ptr<void> turn;
};

// The server-mode vault repository: download, offline fallback, and every change of items,
// folders, collections and attachments. Lives on the UI thread. Its helpers have one job
// each: WriteQueueReplay sends the offline edits once the download brought the server's items,
// SyncCacheWriter keeps the encrypted copy of the reply once the list is shown, CipherDecryptor makes
// summaries and items on workers, VaultCaches holds the copies. The sync and the assembly of its list are in
// vault_repo_sync.cpp (the worker steps in entry_assembly.h), the changes in vault_repo.cpp.
//
// A sync and the changes run one at a time, in the order they were asked for: a change made
// during a sync waits for it and is built from the copy the sync brought, and the write-queue
// replay never meets an edit being queued. A user's change waits for its turn a few seconds at
// most (kChangeTurnWaitMs), never for as long as a network exchange may last: an update whose
// turn a sync past its replay still holds then goes to the write queue as offline work (and is
// sent by the next sync); any other change, and any change behind a replay or another change,
// fails with "vault_busy" and changes nothing. A lock or sign-out (forgetDecrypted,
// forgetAccount) ends what is under way: a sync then fails with "vault_locked", and the
// background decryption stops without filling a cache.
//
// Every change the server acknowledges is kept on disk as the server's copy of that record
// (LocalDatabase::storeAcknowledged) before the change returns, so the offline view (the
// cached reply with those copies laid over it) holds it and an edit made offline starts from
// it.
class VaultRepo : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    using ClientFactory = std::function<std::unique_ptr<HttpClient>()>;

    // How long a user's change waits for its turn.
    static constexpr std::int64_t kChangeTurnWaitMs = 5000;

    // holders: the list the repository joins as a holder of the server vault's plaintext.
    // timers: the change's wait for its turn (none: Qt's timers).
    VaultRepo(PlaintextHolders& holders, std::shared_ptr<const SessionSecrets> storage,
              std::shared_ptr<Crypto> crypto, std::shared_ptr<LocalDatabase> database, ClientFactory clients,
              std::shared_ptr<Clock> clock, QObject* parent = nullptr,
              std::shared_ptr<TimerFactory> timers = nullptr);

    // keepTurn: the result holds the turn (SyncResult::turn), so that the caller publishes
    // what the sync brought before any change waiting for it runs; a change run in between
    // would land in a state that the synced list then replaces.
    QCoro::Task<SyncResult> sync(bool keepTurn = false);
    QCoro::Task<SyncResult> loadCachedSync();
    // The user has seen the notice of these refusals: they are not reported again.
    QCoro::Task<> refusalsShown(QList<RejectedWrite> writes);
    // The replay step of sync, of the token's account's rows, over the server's copies of now;
    // it takes no turn of its own.
    QCoro::Task<ReplayOutcome> flushWriteQueue(HttpClient& client, QString accessToken,
                                               const std::vector<StoredCipher>& currentCopies);

    QList<VaultFolder> decryptFolders(const QList<SyncFolder>& folders);
    QList<VaultCollection> decryptCollections(const QList<SyncCollection>& collections);
    // The list entries of a sync's copies: summaries made on workers, those of unchanged
    // ciphers taken from the last sync, the tables built on workers too.
    QCoro::Task<QList<VaultItemSummary>> buildEntries(std::vector<StoredCipher> ciphers);
    struct BuiltEntries {
        QList<VaultItemSummary> entries;
        std::shared_ptr<std::vector<SearchKeyMap::Prepared>> keys; // in the entries' order
        std::shared_ptr<const DecryptedMaps> maps;                 // see SyncResult::decrypted
        std::shared_ptr<const std::vector<qsizetype>> activeOrder;
    };
    // A first load (nothing summarised yet) decrypts the full items with the entries.
    QCoro::Task<BuiltEntries> buildEntriesWithKeys(std::vector<StoredCipher> ciphers);
    std::optional<VaultItem> decryptAndCacheItem(const StoredCipher& stored);

    // Decrypts the full items of the ids in batches of 50, one worker per batch and as many
    // batches at once as there are cores, and hands each batch's items to onBatch, in the
    // order of the ids, with the search keys the workers folded for them (by id; an item
    // without one was not decrypted by a worker). The items come made into the vault state's
    // map storage (ItemMap::prepare) and are handed over, not kept here.
    using DecryptedItems = std::vector<ItemMap::Prepared>;
    using SearchKeys = std::vector<SearchKeyMap::Prepared>;
    QCoro::Task<> decryptAllInBackground(QStringList ids,
                                         std::function<void(DecryptedItems batch, SearchKeys keys)> onBatch);
    std::optional<VaultItem> loadItemDetailFromRepo(const QString& id);

    // Item, folder and collection changes.
    QCoro::Task<VaultItem> createCipher(VaultItem item);
    QCoro::Task<> saveCipher(VaultItem item);
    QCoro::Task<> softDeleteCipher(QString id);
    QCoro::Task<> restoreCipher(QString id);
    QCoro::Task<> deleteCipherPermanently(QString id);
    QCoro::Task<> softDeleteCiphers(QStringList ids);
    QCoro::Task<> deleteCiphersPermanently(QStringList ids);
    QCoro::Task<VaultFolder> createFolder(QString name);
    QCoro::Task<> renameFolder(QString id, QString name);
    QCoro::Task<> deleteFolder(QString id);
    QCoro::Task<> deleteCollection(QString organizationId, QString id);

    // Attachments.
    QCoro::Task<> uploadAttachment(QString cipherId, QByteArray bytes, QString fileName);
    QCoro::Task<QByteArray> downloadAttachment(ItemAttachment attachment, QString cipherId);
    QCoro::Task<> deleteAttachment(QString attachmentId, QString cipherId);

    // Lock: every decrypted value goes (items, summaries, folder and collection names), and so
    // do the in-memory encrypted copies, and the background decryption stops and wipes its key
    // copies. The cached reply on disk stays, so the next unlock can load offline.
    void forgetDecrypted();
    // True once the lock took every copy of the vault, decrypted or not.
    bool holdsNothingDecrypted() const {
        return m_caches.items.isEmpty() && m_caches.folders.isEmpty() && m_caches.collections.isEmpty() &&
               m_caches.summaries().isEmpty() && m_caches.ciphers.isEmpty();
    }
    // Sign-out: as forgetDecrypted, and the cached reply's pending write is dropped too.
    void forgetAccount();
    // Holds back the write of the synced reply's encrypted copy while the handle lives, so
    // that the list it brings is published first (see SyncCacheWriter).
    std::shared_ptr<void> holdCacheWrite() { return m_cacheWriter.hold(); }
    // Raised by forgetDecrypted and forgetAccount; work that began under another value is
    // stale.
    quint64 generation() const { return m_generation; }
    // Raised by forgetAccount only: what began under another value belongs to an account that
    // signed out, and nothing of it is queued or replayed any more.
    quint64 accountGeneration() const { return m_accountGeneration; }
    // The items whose update went to the write queue behind the running sync since its replay,
    // handed over once: the list that sync brings does not hold them, so the vault state keeps
    // showing them as edited.
    QSet<QString> takeQueuedBehindSync() { return std::exchange(m_queuedBehindSync, {}); }

private:
    void letGoOfPlaintext() override { forgetDecrypted(); }
    bool holdsNoPlaintext() const override { return holdsNothingDecrypted(); }
    using CachedItem = VaultCaches::Item;
    using CachedFolder = VaultCaches::Folder;
    using CachedSummary = VaultCaches::Summary;

    // Who holds the turn, as the last one to take it said.
    enum class TurnHolder { sync, replay, change };
    QCoro::Task<QString> requireToken();
    // A user's change's turn, waited for at most kChangeTurnWaitMs: none when the time ran out.
    QCoro::Task<std::optional<AsyncMutex::Guard>> changeTurn();
    // The same, failing with "vault_busy" when the time ran out.
    QCoro::Task<AsyncMutex::Guard> requireChangeTurn();
    // Keeps the server's copy of a record it acknowledged; a failure is logged, since the
    // server holds the change and a retry would send it again.
    QCoro::Task<> keepAcknowledged(QString account, AcknowledgedKind kind, QString id, QByteArray json,
                                   bool supersedesQueued = false);
    // After a change of an item's attachments: the server's answer when it is the item, else
    // the known copy with localChange made to it (none: nothing is kept, the next sync brings
    // the item), in memory and for the offline view.
    QCoro::Task<> keepChangedCopy(QString account, QString cipherId, QByteArray answer,
                                  const std::function<void(OrderedJson&)>* localChange, quint64 generation);
    // Queues an update that could not be sent: the fields changed from the copy it started from.
    QCoro::Task<> queueEdit(QString account, CachedCipher startedFrom, VaultItem edited);
    std::shared_ptr<void> keptTurn(AsyncMutex::Guard turn);
    // softDeleteCipher and restoreCipher: the change, and the server's copy of the item kept.
    QCoro::Task<> moveToOrFromTrash(QString id, bool toTrash);
    void requireGeneration(quint64 generation) const;
    QCoro::Task<SyncResult> syncGuarded(std::shared_ptr<HttpClient> client, QString token, QString account,
                                        std::int64_t acknowledgedMark);
    QCoro::Task<SyncResult> loadCachedSyncInTurn();
    QCoro::Task<SyncResult> resultFrom(SyncResponse response, std::vector<StoredCipher> ciphers,
                                       bool fromCache);
    void loadOrgKeysFrom(const SyncProfile& profile);
    QCoro::Task<QList<RejectedWrite>> refusalsOf(QString account);
    // The replay's answers in place of the downloaded copies they supersede.
    static void layRepliesOver(std::vector<StoredCipher>& ciphers, const std::vector<StoredCipher>& answers);
    // The offline view: the account's queued edits over the cached copies.
    void layQueuedEditsOver(std::vector<StoredCipher>& ciphers, const QList<WriteQueueEntry>& queued);
    void dropItem(const QString& id);
    void keepLiveKeys(const std::shared_ptr<SharedWorkerKeys>& keys);
    QCoro::Task<HttpResponse> send(HttpRequest request);

    std::shared_ptr<const SessionSecrets> m_storage;
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<LocalDatabase> m_database;
    // Dates the trash and the requests carry come from here, so tests can set them.
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TimerFactory> m_timers;
    ClientFactory m_clients;

    VaultCaches m_caches;
    WriteQueueReplay m_replay;
    SyncCacheWriter m_cacheWriter;
    AsyncMutex m_turns; // sync and changes, one at a time
    TurnHolder m_holder = TurnHolder::sync;
    // The replay, and an update queued behind a sync: never both at once, so the replay never
    // sends a row an edit is being merged into.
    AsyncMutex m_queueTurn;
    QSet<QString> m_queuedBehindSync;
    quint64 m_generation = 0;        // see generation()
    quint64 m_accountGeneration = 0; // see accountGeneration()
    // The key copies of background decryptions under way, wiped at once by a lock.
    std::vector<std::weak_ptr<SharedWorkerKeys>> m_liveKeys;
};

extern const Provider<VaultRepo> VaultRepoProvider;

} // namespace kelvory
