#pragma once

#include "core/vault_item.h"
#include "platform/failure.h"
#include "session/vault/persistent_map.h"
#include "session/vault/vault_profile.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

using ItemMap = PersistentMap<VaultItem>;

// A queued offline update that the server refused outright at replay (not an outage): the
// row is gone, and the user is told which items lost their offline edit.
struct RejectedWrite {
    QString cipherId;
    QString name; // the item's name when it can be told, else its id
    int status = 0;
};

class VaultLoadedState;
using LoadedStatePtr = std::shared_ptr<const VaultLoadedState>;
struct VaultLoadedChanges;

// A loaded server vault as the screens see it. Immutable: every change builds a new state
// (copyVaultLoaded). The derived lists are computed on first use and kept with the object.
class VaultLoadedState {
public:
    QList<VaultItemSummary> entries; // in the order the sync gave them
    ItemMap items;                   // full items decrypted so far, by id
    double decryptProgress = 0;
    QList<VaultFolder> folders;
    QList<VaultCollection> collections;
    QString searchQuery;
    std::optional<CipherType> typeFilter;
    std::optional<QString> folderFilter; // kNoFolderFilter selects the items without folder
    std::optional<QString> collectionFilter;
    QSet<QString> tagFilter;
    std::optional<QString> selectedItemId;
    bool busy = false;
    // A load is under way; this state stays on screen, and changes land in it, until the new
    // one is published.
    bool reloading = false;
    bool fromCache = false;
    int pendingWrites = 0;
    bool showTrash = false;
    QSet<QString> selectedIds;
    std::optional<VaultProfile> activeProfile;
    // Offline edits the server refused when the last load replayed them.
    QList<RejectedWrite> rejectedWrites;

    const QList<VaultItemSummary>& activeEntries() const;
    const QList<VaultItemSummary>& trashEntries() const;
    const QStringList& allTags() const;
    const QList<VaultItemSummary>& filteredEntries() const;
    // Works out every derived list now, so that a worker can do it before the state is
    // published (an immutable state may be read from any thread once it is).
    void deriveLists() const;

private:
    friend LoadedStatePtr copyVaultLoaded(const VaultLoadedState& state, const VaultLoadedChanges& changes);
    friend LoadedStatePtr withSearchQuery(const VaultLoadedState& s, const QString& query);
    // Lists derived from this object's fields; a copy starts without them, because a copy is
    // made only to be changed. copyVaultLoaded carries over those its change cannot touch.
    struct Derived {
        std::optional<QList<VaultItemSummary>> active, trash, filtered;
        std::optional<QStringList> tags;
        // A query that extends the last one matches only what that one matched: typing
        // narrows the last filtered list (in its order) instead of searching the vault again.
        std::optional<QList<VaultItemSummary>> searchWithin;
        Derived() = default;
        Derived(const Derived&) {}
        Derived& operator=(const Derived&) {
            active.reset();
            trash.reset();
            filtered.reset();
            tags.reset();
            searchWithin.reset();
            return *this;
        }
    };
    mutable Derived m_derived;
};

struct VaultEmptyState {};
struct VaultLoadingState {};
struct VaultErrorState {
    Failure failure;
};
using VaultState = std::variant<VaultEmptyState, VaultLoadingState, LoadedStatePtr, VaultErrorState>;

// What copyVaultLoaded changes; anything left out is carried over. The five fields that may
// be absent take an Update so that "keep" (left out) and "clear" (std::nullopt) differ.
// fromCache cannot be changed: only a load sets it.
struct VaultLoadedChanges {
    std::optional<QList<VaultItemSummary>> entries;
    std::optional<ItemMap> items;
    std::optional<double> decryptProgress;
    std::optional<QList<VaultFolder>> folders;
    std::optional<QList<VaultCollection>> collections;
    std::optional<QString> searchQuery;
    Update<CipherType> typeFilter;
    Update<QString> folderFilter;
    Update<QString> collectionFilter;
    std::optional<QSet<QString>> tagFilter;
    Update<QString> selectedItemId;
    std::optional<bool> busy;
    std::optional<bool> reloading;
    std::optional<int> pendingWrites;
    std::optional<bool> showTrash;
    std::optional<QSet<QString>> selectedIds;
    Update<VaultProfile> activeProfile;
};

LoadedStatePtr copyVaultLoaded(const VaultLoadedState& state, const VaultLoadedChanges& changes);

// The filter, search, trash and selection changes as the list's controls make them; each
// gives the new state and touches nothing but the fields its control owns.
LoadedStatePtr withSearchQuery(const VaultLoadedState& s, const QString& query);
LoadedStatePtr withTypeFilter(const VaultLoadedState& s, std::optional<CipherType> type);
LoadedStatePtr withFolderFilter(const VaultLoadedState& s, std::optional<QString> folderId);
LoadedStatePtr withCollectionFilter(const VaultLoadedState& s, std::optional<QString> collectionId);
LoadedStatePtr withTagFilter(const VaultLoadedState& s, QSet<QString> tags);
LoadedStatePtr withTrashView(const VaultLoadedState& s, bool showTrash);
LoadedStatePtr withSelectionToggled(const VaultLoadedState& s, const QString& id);
LoadedStatePtr withAllFilteredSelected(const VaultLoadedState& s);
LoadedStatePtr withSelectionCleared(const VaultLoadedState& s);

} // namespace kelvory
