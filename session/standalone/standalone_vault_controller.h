#pragma once

#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "core/vault_item.h"
#include "platform/failure.h"
#include "session/standalone/standalone_search_index.h"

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

// The folder filter's entry for items without a folder, in both vault modes. A folder id is
// never empty, so the empty text cannot stand for a real folder.
inline const QString kNoFolderFilter = QString();

// Whether an item in folderId passes the folder filter; kNoFolderFilter passes the items
// without a folder (an empty id counts as none).
inline bool folderMatchesFilter(const std::optional<QString>& folderId, const QString& filter) {
    return filter.isEmpty() ? (!folderId || folderId->isEmpty()) : folderId == filter;
}

struct StandaloneVaultLoaded {
    QList<ItemRef> items; // in the order read, newest first; a new item stands first
    QList<VaultFolder> folders;
    int totalCount = 0;
    bool hasMore = false;
    bool loadingMore = false;
    std::optional<QString> selectedItemId;
    QString searchQuery;
    std::optional<CipherType> typeFilter;
    std::optional<QString> folderFilter;
    bool saving = false;
    // Database rows covered by the pages read so far, rows that did not decrypt included: the
    // next page starts here.
    int rowsRead = 0;
    // Every readable item with its folded search texts, filled in the background after the
    // unlock (the pages read so far first); the search reads it instead of the pages. Null
    // when it could not be filled: the search then reads every page as before.
    std::shared_ptr<const StandaloneSearchIndex> searchIndex;
    // The index is still filling: a search shows what it found so far.
    bool indexing = false;

    // The items the list shows: folder filter, then type filter, then the search. Worked out
    // once per state and kept with it (and with its copies), so a list reading it for every
    // row costs one pass. copyLoadedState starts a changed state without it: change a state
    // only through copyLoadedState.
    const QList<ItemRef>& filteredStandaloneItems() const;
    // A search read from the index: it covers every row, so the list neither pages nor ends
    // with a progress row (the pages stay as they were for the list without search).
    bool searchesIndex() const { return !searchQuery.isEmpty() && searchIndex; }
    // The item of an id among the loaded ones, else among those the search found (a search
    // lists items of pages not read yet); null when neither holds it.
    ItemRef findItem(const QString& id) const;

private:
    friend StandaloneVaultLoaded copyLoadedState(const StandaloneVaultLoaded&, const struct LoadedChanges&);
    std::shared_ptr<std::optional<QList<ItemRef>>> m_filtered =
        std::make_shared<std::optional<QList<ItemRef>>>();
};

// Arguments of copyLoadedState; left out keeps a field. The three optional fields can be set
// back to none with std::nullopt.
struct LoadedChanges {
    std::optional<QList<ItemRef>> items;
    std::optional<QList<VaultFolder>> folders;
    std::optional<int> totalCount;
    std::optional<bool> hasMore;
    std::optional<bool> loadingMore;
    Update<QString> selectedItemId;
    std::optional<QString> searchQuery;
    Update<CipherType> typeFilter;
    Update<QString> folderFilter;
    std::optional<bool> saving;
    std::optional<int> rowsRead;
};
StandaloneVaultLoaded copyLoadedState(const StandaloneVaultLoaded& s, const LoadedChanges& c);

struct StandaloneVaultLocked {};
struct StandaloneVaultLoading {};
struct StandaloneVaultError {};
using StandaloneVaultState =
    std::variant<StandaloneVaultLocked, StandaloneVaultLoading, StandaloneVaultLoaded, StandaloneVaultError>;

// Search over an item's name, notes, login user name, login URIs and its folder's name, all in
// lower case; q is already lower case.
bool textMatchesQuery(const VaultItem& item, const QString& q,
                      const QHash<QString, QString>& folderNamesLower);
LoginSummary loginSummaryOf(const VaultItem& item);
bool loginHasPassword(const VaultItem& item);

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

struct StandaloneUnlockIdle {};
struct StandaloneUnlockBusy {};
struct StandaloneUnlockDone {};
struct StandaloneUnlockFailed {
    // "wrong_password", "standalone_vault_not_found" (nothing stored to unlock), "vault_locked"
    // (a lock came while it ran; the vault stays locked), or the store's or key derivation's
    // own failure.
    Failure failure;
};
using StandaloneUnlockState =
    std::variant<StandaloneUnlockIdle, StandaloneUnlockBusy, StandaloneUnlockDone, StandaloneUnlockFailed>;

// Creates a new standalone vault and unlocks an existing one with the master password.
class StandaloneUnlockNotifier : public QObject {
    Q_OBJECT
public:
    StandaloneUnlockNotifier(std::shared_ptr<const SessionSecrets> storage,
                             std::shared_ptr<const UiPreferences> preferences,
                             std::shared_ptr<StandaloneKeyStore> keys,
                             std::shared_ptr<StandaloneVaultController> controller);

    const StandaloneUnlockState& state() const { return m_state; }
    QCoro::Task<> unlockStandaloneVault(QString password);
    QCoro::Task<> createStandaloneVault(QString password);
    // Back to idle after a failure (the screens clear the shown error with it); any other
    // state stays, so a running unlock is never ended by it.
    void resetStandaloneUnlock();

signals:
    void changed();

private:
    void setState(StandaloneUnlockState s);
    void finish(const std::optional<Failure>& failure);
    // Runs an unlock or create step and publishes how it ended (its failure, or a thrown one).
    QCoro::Task<> runStep(QCoro::Task<std::optional<Failure>> step);

    std::shared_ptr<const SessionSecrets> m_storage;
    std::shared_ptr<const UiPreferences> m_preferences;
    std::shared_ptr<StandaloneKeyStore> m_keys;
    std::shared_ptr<StandaloneVaultController> m_controller;
    StandaloneUnlockState m_state = StandaloneUnlockIdle{};
};

extern const Provider<StandaloneVaultController> StandaloneVaultControllerProvider;
extern const Provider<StandaloneUnlockNotifier> StandaloneUnlockNotifierProvider;

} // namespace kelvory
