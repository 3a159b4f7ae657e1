#pragma once

#include "platform/async_mutex.h"
#include "platform/http_client.h"
#include "session/cache/local_database.h"
#include "session/sync/sync_response.h"
#include "session/vault/entry_assembly.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"
#include "session/vault/write_queue_replay.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <vector>

namespace kelvory {

class VaultRepo;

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

// The repository's sync: the download (or the cached reply when offline), the keys it brings,
// and the replay of the write queue once the server's items are known (WriteQueueReplay sends
// the offline edits). The list it brings is SyncAssembly's work. A sync holds the
// repository's turn from its start to its end, and a lock or sign-out meanwhile ends it with
// "vault_locked".
class VaultSync {
public:
    explicit VaultSync(VaultRepo& repo);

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

private:
    std::shared_ptr<void> keptTurn(AsyncMutex::Guard turn);
    QCoro::Task<SyncResult> syncGuarded(std::shared_ptr<HttpClient> client, QString token, QString account,
                                        std::int64_t acknowledgedMark);
    QCoro::Task<SyncResult> loadCachedSyncInTurn();
    QCoro::Task<SyncResult> resultFrom(SyncResponse response, std::vector<StoredCipher> ciphers,
                                       bool fromCache);
    void loadOrgKeysFrom(const SyncProfile& profile);
    QCoro::Task<QList<RejectedWrite>> refusalsOf(QString account);

    VaultRepo& m_repo;
    WriteQueueReplay m_replay;
};

} // namespace kelvory
