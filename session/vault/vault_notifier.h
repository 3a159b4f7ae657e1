#pragma once

#include "platform/clock.h"
#include "platform/credential_hooks.h"
#include "platform/provider_container.h"
#include "session/plaintext_holders.h"
#include "session/vault/vault_background_fill.h"
#include "session/vault/vault_filters.h"
#include "session/vault/vault_repo.h"
#include "session/vault/vault_state.h"
#include "session/vault/vault_state_changes.h"

#include <QObject>

#include <array>
#include <vector>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class LocalDatabase;
class VaultProfilesNotifier;

// The view model of the server-mode vault: what the vault screens show, and the operations
// that change it. Its state is replaced whole and published with changed(); beside it, the
// signals below say what a publication changed (changesBetween, vault_state_changes.h), so a
// list model can insert, remove and refresh rows instead of resetting itself. The background
// decryption that follows a load is VaultBackgroundFill's, the list's filters VaultFilters'.
class VaultNotifier : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    // signOut ends the account session (the tokens go); it is the account notifier's logout.
    using SignOut = std::function<QCoro::Task<>()>;
    // holders: the list the vault state joins as a holder of the server vault's plaintext.
    VaultNotifier(PlaintextHolders& holders, std::shared_ptr<VaultRepo> repo,
                  std::shared_ptr<LocalDatabase> database, std::shared_ptr<VaultProfilesNotifier> profiles,
                  std::shared_ptr<PlatformCredentialHooks> hooks, PlatformCredentialCaches caches,
                  std::shared_ptr<Crypto> crypto, SignOut signOut, std::shared_ptr<Clock> clock,
                  QObject* parent = nullptr);

    // The background decryption publishes at most this often; its last state always.
    static constexpr std::int64_t kDecryptPublishIntervalMs = VaultBackgroundFill::kPublishIntervalMs;

    // A copy: the next publication replaces the notifier's own. The loaded state inside is a
    // shared pointer to an immutable state, so it stays valid as long as it is held.
    VaultState state() const { return m_state; }
    LoadedStatePtr currentLoadedState() const;

    // Syncs and shows the list at once; the full items follow in the background. A vault
    // already shown stays shown (reloading) until the new one replaces it. A lock or sign-out
    // meanwhile ends the load without publishing anything.
    QCoro::Task<> loadVault();
    // The two loads an unlock starts: the unlock's own and the home's after its first frame.
    // Whichever comes second under the same lock, while the first one's load is under way,
    // joins it instead of fetching and decrypting the vault again; a later home loads anew.
    enum class LoadStarter { unlock, home };
    QCoro::Task<> loadOnceAfterUnlock(LoadStarter starter);
    // Resolves once no background decryption is running any more.
    QCoro::Task<> whenDecrypted();

    // The list's search, filters, trash view and selection; they publish through this
    // notifier (filterChanged, selectionChanged).
    VaultFilters& filters() { return m_filters; }

    QCoro::Task<> loadItemDetail(std::optional<QString> id);
    QCoro::Task<std::optional<VaultItem>> getItemDetail(QString id);

    void onActiveProfileChanged(const std::optional<VaultProfile>& previous,
                                const std::optional<VaultProfile>& next);
    void clearVaultOnLock();
    // Signs out of the vault: keys wiped, session ended, state emptied. The signed-in
    // account's queued edits stay for its next sign-in.
    QCoro::Task<> logoutVault();
    // How a session the server ended is closed: the account session goes with the reason, for
    // the sign-in page to say (the account notifier's endSession). Unset: as a log out.
    using EndSession = std::function<QCoro::Task<>(Failure why)>;
    void setEndSession(EndSession end) { m_endSession = std::move(end); }
    // The signed-in account's edits waiting in the write queue; none when it cannot be read
    // (the failure is logged).
    QCoro::Task<std::optional<int>> pendingWriteCountOrNothing();
    // The screen showed the notice of these refused offline edits; until it does, every load
    // reports them again (writesRejected). A failure is logged: they are then told once more.
    QCoro::Task<> rejectedWritesShown(QList<RejectedWrite> writes);

    // Every change ends in its result or an AppError: "vault_not_loaded" while no vault is
    // loaded (a reloading one is loaded), "item_not_found", "item_not_decrypted", or the
    // repository's error. Once the server took a change, a local step that fails is logged and
    // the change reported as done.
    QCoro::Task<VaultItem> createItem(VaultItem item);
    QCoro::Task<> updateItem(VaultItem item);
    QCoro::Task<> toggleFavorite(QString id);
    QCoro::Task<> moveToTrash(QString id);
    QCoro::Task<> restoreItem(QString id);
    QCoro::Task<> deletePermanently(QString id);
    QCoro::Task<> moveManyToTrash();
    QCoro::Task<> deleteSelectedPermanently();
    QCoro::Task<VaultFolder> createFolderInVault(QString name);
    QCoro::Task<> renameFolderInVault(QString id, QString name);
    QCoro::Task<> deleteFolderInVault(QString id);
    QCoro::Task<> deleteCollectionInVault(QString organizationId, QString id);
    QCoro::Task<> uploadAttachmentInVault(QString cipherId, QString fileName, QByteArray bytes);
    QCoro::Task<> deleteAttachmentInVault(QString cipherId, QString attachmentId);

signals:
    void changed();
    void decryptionFinished();
    // Sent with the publication, before changed(), and only for what it changed. The ids are
    // those of the vault's entries (every entry, in trash or not, filtered or not): a model
    // maps them to its rows. Updated covers an entry's summary and its full item (decrypted
    // or edited).
    void entriesAdded(const QStringList& ids);
    void entriesUpdated(const QStringList& ids);
    void entriesRemoved(const QStringList& ids);
    void decryptionProgressChanged(double progress);
    // Search, type, folder, collection, tag or trash view.
    void filterChanged();
    // The selected item or the set of selected items.
    void selectionChanged();
    void busyChanged(bool busy);
    // A load ended in an error state; the code is its failure's.
    void failed(const QString& code);
    // A load's replay sent offline edits the server refused for good: they are lost, and the
    // user is told which items they were (sent once per load, after its state).
    void writesRejected(const QList<RejectedWrite>& writes);

private:
    // The state emptied, and what the vault held handed back to the system (see
    // releaseLockedVaultMemory): a lock and a log out alike.
    void emptyAndReleaseVault();
    void letGoOfPlaintext() override { clearVaultOnLock(); }
    bool holdsNoPlaintext() const override { return currentLoadedState() == nullptr; }
    // What a publication changes against `before`, worked out ahead on a worker: it is
    // announced as it is while `before` is still the state shown. Held weakly, so the plan
    // never keeps a replaced state alive (its last reference goes on a worker).
    struct PlannedChanges {
        std::weak_ptr<const VaultLoadedState> before;
        VaultStateChanges changes;
    };
    void publish(VaultState next, const KnownItemChange* known = nullptr,
                 const PlannedChanges* planned = nullptr);
    void announce(const VaultState& before, const VaultState& after, const KnownItemChange* known,
                  const PlannedChanges* planned);
    void publishLoaded(LoadedStatePtr next) { publish(VaultState(std::move(next))); }
    void forgetCredentials();
    static bool endsTheSession(const Failure& failure);
    QCoro::Task<> endSessionFor(Failure why);
    QCoro::Task<LoadedStatePtr> withEditsQueuedBehind(LoadedStatePtr loaded, QSet<QString> ids);
    void markDeleted(const QSet<QString>& ids, std::optional<DateTime> when, bool clearSelection);
    void removeItems(const QSet<QString>& ids, bool clearSelection);
    // Counts a change of this kind in or out and gives the flags to publish.
    unsigned operationStarted(VaultOperation op);
    unsigned operationEnded(VaultOperation op);
    unsigned busyFlags() const;

    std::shared_ptr<VaultRepo> m_repo;
    std::shared_ptr<LocalDatabase> m_database;
    std::shared_ptr<VaultProfilesNotifier> m_profiles;
    std::shared_ptr<PlatformCredentialHooks> m_hooks;
    PlatformCredentialCaches m_caches;
    std::shared_ptr<Crypto> m_crypto;
    SignOut m_signOut;
    EndSession m_endSession;
    std::shared_ptr<Clock> m_clock;
    VaultState m_state = VaultEmptyState{};
    VaultBackgroundFill m_fill;
    int m_loadsRunning = 0;
    // The load under way of the first of the unlock's two starters, with the lock generation
    // (the repository's) it started under (see loadOnceAfterUnlock).
    struct FirstLoad {
        LoadStarter starter;
        quint64 generation;
        quint64 id;
    };
    std::optional<FirstLoad> m_firstLoad;
    quint64 m_firstLoadIds = 0;
    // How many changes of each kind are under way (the index is the flag's bit).
    std::array<int, 2> m_operationsRunning{};
    VaultFilters m_filters{[this] { return currentLoadedState(); },
                           [this](LoadedStatePtr next) { publishLoaded(std::move(next)); }};
};

extern const Provider<VaultNotifier> VaultStateProvider;

} // namespace kelvory
