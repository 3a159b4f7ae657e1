#pragma once

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "core/vault_item.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/async_mutex.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"
#include "session/cache/local_database.h"
#include "session/plaintext_holders.h"
#include "session/vault/background_decryption.h"
#include "session/vault/cipher_decryptor.h"
#include "session/vault/sync_assembly.h"
#include "session/vault/sync_cache_writer.h"
#include "session/vault/vault_attachments.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_folder_changes.h"
#include "session/vault/vault_item_changes.h"
#include "session/vault/vault_sync.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

// The server-mode vault repository: download, offline fallback, and every change of items,
// folders, collections and attachments. Lives on the UI thread. The repository keeps what its
// parts share: the copies (VaultCaches) and the decryption of one item from them, the
// generations, the turn, and the steps every change takes (token, exchange, acknowledged copy).
// Its parts have one job each: VaultSync downloads and replays the write queue, SyncAssembly
// makes the list from a sync's copies, BackgroundDecryption decrypts the items the list did
// not, VaultItemChanges and VaultFolderChanges make the changes, VaultAttachments moves files.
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

    // The sync (VaultSync).
    QCoro::Task<SyncResult> sync(bool keepTurn = false) { return m_sync.sync(keepTurn); }
    QCoro::Task<SyncResult> loadCachedSync() { return m_sync.loadCachedSync(); }
    QCoro::Task<> refusalsShown(QList<RejectedWrite> writes) {
        return m_sync.refusalsShown(std::move(writes));
    }

    // The items not decrypted with the list (BackgroundDecryption).
    using DecryptedItems = BackgroundDecryption::DecryptedItems;
    using SearchKeys = BackgroundDecryption::SearchKeys;
    QCoro::Task<> decryptAllInBackground(QStringList ids,
                                         std::function<void(DecryptedItems batch, SearchKeys keys)> onBatch) {
        return m_background.decryptAllInBackground(std::move(ids), std::move(onBatch));
    }
    // One item from the copies, decrypted once per revision and kept.
    std::optional<VaultItem> decryptAndCacheItem(const StoredCipher& stored);
    std::optional<VaultItem> loadItemDetailFromRepo(const QString& id);

    // Item changes (VaultItemChanges).
    QCoro::Task<VaultItem> createCipher(VaultItem item) { return m_items.createCipher(std::move(item)); }
    QCoro::Task<> saveCipher(VaultItem item) { return m_items.saveCipher(std::move(item)); }
    QCoro::Task<> softDeleteCipher(QString id) { return m_items.softDeleteCipher(std::move(id)); }
    QCoro::Task<> restoreCipher(QString id) { return m_items.restoreCipher(std::move(id)); }
    QCoro::Task<> deleteCipherPermanently(QString id) {
        return m_items.deleteCipherPermanently(std::move(id));
    }
    QCoro::Task<> softDeleteCiphers(QStringList ids) { return m_items.softDeleteCiphers(std::move(ids)); }
    QCoro::Task<> deleteCiphersPermanently(QStringList ids) {
        return m_items.deleteCiphersPermanently(std::move(ids));
    }
    // Folder and collection changes (VaultFolderChanges).
    QCoro::Task<VaultFolder> createFolder(QString name) { return m_folders.createFolder(std::move(name)); }
    QCoro::Task<> renameFolder(QString id, QString name) {
        return m_folders.renameFolder(std::move(id), std::move(name));
    }
    QCoro::Task<> deleteFolder(QString id) { return m_folders.deleteFolder(std::move(id)); }
    QCoro::Task<> deleteCollection(QString organizationId, QString id) {
        return m_folders.deleteCollection(std::move(organizationId), std::move(id));
    }

    // Attachments (VaultAttachments).
    QCoro::Task<> uploadAttachment(QString cipherId, QByteArray bytes, QString fileName) {
        return m_attachments.uploadAttachment(std::move(cipherId), std::move(bytes), std::move(fileName));
    }
    QCoro::Task<QByteArray> downloadAttachment(ItemAttachment attachment, QString cipherId) {
        return m_attachments.downloadAttachment(std::move(attachment), std::move(cipherId));
    }
    QCoro::Task<> deleteAttachment(QString attachmentId, QString cipherId) {
        return m_attachments.deleteAttachment(std::move(attachmentId), std::move(cipherId));
    }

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
    friend class VaultSync; // the parts reach the shared copies, turn and steps below
    friend class SyncAssembly;
    friend class BackgroundDecryption;
    friend class VaultItemChanges;
    friend class VaultFolderChanges;
    friend class VaultAttachments;

    void letGoOfPlaintext() override { forgetDecrypted(); }
    bool holdsNoPlaintext() const override { return holdsNothingDecrypted(); }

    // Who holds the turn, as the last one to take it said.
    enum class TurnHolder { sync, replay, change };
    QCoro::Task<QString> requireToken();
    static AppError busy(); // "vault_busy": a change that could not have its turn in time
    // A user's change's turn, waited for at most kChangeTurnWaitMs: none when the time ran out.
    QCoro::Task<std::optional<AsyncMutex::Guard>> changeTurn();
    // The same, failing with "vault_busy" when the time ran out.
    QCoro::Task<AsyncMutex::Guard> requireChangeTurn();
    // Keeps the server's copy of a record it acknowledged; a failure is logged, since the
    // server holds the change and a retry would send it again.
    QCoro::Task<> keepAcknowledged(QString account, AcknowledgedKind kind, QString id, QByteArray json,
                                   bool supersedesQueued = false);
    // After a change of an item (its attachments, its place in the trash): the server's answer
    // when it is the item, else the known copy with localChange made to it (none: nothing is
    // kept, the next sync brings the item), in memory and for the offline view.
    QCoro::Task<> keepChangedCopy(QString account, QString cipherId, QByteArray answer,
                                  const std::function<void(OrderedJson&)>* localChange, quint64 generation);
    void requireGeneration(quint64 generation) const;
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

    // Last, so that they go first: what they began finds the repository whole or gone.
    SyncAssembly m_assembly;
    VaultSync m_sync;
    BackgroundDecryption m_background;
    VaultItemChanges m_items;
    VaultFolderChanges m_folders;
    VaultAttachments m_attachments;
};

extern const Provider<VaultRepo> VaultRepoProvider;

// A repository can go while one of its parts' operations awaits (its owner, the app or the
// provider, was taken down): the operation ends at its next step, touching nothing of it, and its
// caller hears the cancellation (docs/async.md).
inline void requireRepository(const QPointer<VaultRepo>& repo) {
    if (!repo) {
        throw cancellation();
    }
}

} // namespace kelvory
