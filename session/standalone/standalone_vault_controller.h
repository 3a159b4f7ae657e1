#pragma once

#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "core/vault_item.h"
#include "platform/failure.h"
#include "session/standalone/standalone_search_index.h"
#include "session/standalone/standalone_vault_state.h"

#include "platform/clock.h"
#include "platform/credential_hooks.h"
#include "platform/provider_container.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kelvory {

class PlaintextHolders;
class SharedWorkerKeys;

// The state of the open standalone vault: pages from the database, search, filters,
// selection, and the edits that write through to the database.
class StandaloneVaultController : public QObject {
    Q_OBJECT
public:
    StandaloneVaultController(std::shared_ptr<StandaloneVaultDb> db, std::shared_ptr<StandaloneKeyStore> keys,
                              std::shared_ptr<Clock> clock, std::shared_ptr<TimerFactory> timers,
                              std::shared_ptr<PlatformCredentialHooks> hooks,
                              PlatformCredentialCaches caches);
    ~StandaloneVaultController() override;

    static constexpr int kPageSize = 200;

    // A copy: the next publication replaces the controller's own. Cheap, since the lists in
    // it are shared until changed.
    StandaloneVaultState state() const { return m_state; }
    std::optional<StandaloneVaultLoaded> loadedStandaloneState() const;

    QCoro::Task<> loadStandaloneVault();
    QCoro::Task<> loadMoreItems();
    QCoro::Task<> loadAllItems();
    QCoro::Task<> setStandaloneSearch(QString query);
    void setStandaloneTypeFilter(std::optional<CipherType> type);
    void setStandaloneFolderFilter(std::optional<QString> folder);
    void selectStandaloneItem(std::optional<QString> id);
    // Saves, deletes and folder creations fail with "vault_not_loaded" while the vault is
    // locked.
    QCoro::Task<> saveStandaloneItem(VaultItem item);
    QCoro::Task<> deleteStandaloneItem(QString id);
    // Gives the folder made, so a caller can select it at once.
    QCoro::Task<VaultFolder> createStandaloneFolder(QString name);
    // Drops the vault's items, index and keys, makes every other holder of its plaintext let
    // go (see PlaintextHolders), and only then publishes the locked state.
    void lockStandaloneVault();
    // The list whose holders the lock makes let go; the provider gives the app's own.
    void setPlaintextHolders(std::shared_ptr<PlaintextHolders> holders) { m_holders = std::move(holders); }
    // Raised by every lock (a remote wipe locks first): an unlock or load that began under
    // another value was overtaken by a lock and must leave the vault locked.
    std::uint64_t lockGeneration() const { return m_generation; }
    QString newStandaloneItemId() const;

    // How many rows the background fill of the search index reads at a time (tests make it
    // small to catch the fill half-way).
    void setIndexRunRows(int rows) { m_indexRunRows = rows; }

    // The two debounced jobs (public for tests; normally run by their timers).
    QCoro::Task<> publishLoginSummaries();
    QCoro::Task<> refreshLoginCaches();

signals:
    void changed();

private:
    void setState(StandaloneVaultState s);
    void requireOpen() const;
    const StandaloneVaultLoaded* loaded() const { return std::get_if<StandaloneVaultLoaded>(&m_state); }
    void updateLoaded(const LoadedChanges& c);
    void scheduleSummaryPublish();
    void scheduleCacheRefresh();
    QCoro::Task<> fillSearchIndex(std::uint64_t run);
    // Keeps the index true to a save or a deletion, also for rows the fill has yet to reach.
    void indexSaved(const ItemRef& item, bool isNew);
    // The state after a save's row is written.
    void publishSaved(VaultItem stored, bool isNew);
    void indexDeleted(const QString& id);
    StandaloneIndexPartPtr givingWay(StandaloneIndexPartPtr part);
    void stopIndexing();
    // A copy of the vault's keys for jobs on workers, wiped by the next lock; null while
    // locked.
    std::shared_ptr<SharedWorkerKeys> workerKeys();
    // The summaries of the newest `limit` logins that have a password, decrypted on workers.
    QCoro::Task<QList<LoginSummary>> readLoginSummaries(int limit);
    // A page of the list from `offset`, and the folders, decrypted on workers: on the UI
    // thread the first page alone held it for tens of milliseconds after each unlock.
    struct ShownPage {
        QList<ItemRef> items;
        int rowsRead = 0;
    };
    QCoro::Task<ShownPage> readShownPage(int offset);
    QCoro::Task<QList<VaultFolder>> readShownFolders();

    std::shared_ptr<StandaloneVaultDb> m_db;
    std::shared_ptr<StandaloneKeyStore> m_keys;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TimerFactory> m_timers;
    std::shared_ptr<PlatformCredentialHooks> m_hooks;
    PlatformCredentialCaches m_caches;
    std::shared_ptr<PlaintextHolders> m_holders;
    StandaloneVaultState m_state = StandaloneVaultLocked{};
    std::unique_ptr<Timer> m_summaryTimer;
    std::unique_ptr<Timer> m_cacheTimer;
    // See lockGeneration(); a load that was running at a lock does not publish its result.
    std::uint64_t m_generation = 0;

    // The search index as the next publication carries it; the fill of the run m_indexRun
    // adds to it. The ids in m_indexDropped are left out of the rows the fill reads later:
    // indexed already (the first page, an item saved meanwhile, which a save puts first) or
    // deleted meanwhile.
    std::shared_ptr<const StandaloneSearchIndex> m_index;
    bool m_indexing = false;
    std::uint64_t m_indexRun = 0;
    std::shared_ptr<SharedWorkerKeys> m_indexKeys;
    QSet<QString> m_indexDropped;
    int m_indexRunRows = 1024;
    std::int64_t m_indexPublished = 0;
    // The keys every running worker job copies from (workerKeys()).
    std::vector<std::weak_ptr<SharedWorkerKeys>> m_jobKeys;
};

extern const Provider<StandaloneVaultController> StandaloneVaultControllerProvider;

} // namespace kelvory
