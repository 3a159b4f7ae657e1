#pragma once

#include "core/vault_item.h"
#include "platform/failure.h"
#include "session/vault/folded_texts.h"
#include "session/vault/persistent_map.h"
#include "session/vault/search_key.h"
#include "session/vault/vault_profile.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace kelvory {

using ItemMap = PersistentMap<VaultItem>;

// A queued offline update that the server refused outright at replay (not an outage): the
// row is gone, and the user is told which items lost their offline edit.
struct RejectedWrite {
    QString cipherId;
    QString name;               // the item's name when it can be told, else its id
    int status = 0;             // 404: the item was deleted on another device
    std::int64_t refusalId = 0; // its place among the refusals kept until the user is told
};

class VaultLoadedState;
using LoadedStatePtr = std::shared_ptr<const VaultLoadedState>;
struct VaultLoadedChanges;

// The changes that show as busy, one flag each: a save button follows its own kind, and one
// change ending never clears the flag of another still under way.
enum class VaultOperation : unsigned { create = 1u << 0, update = 1u << 1 };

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
    bool busy = false;           // some change below is under way
    unsigned busyOperations = 0; // VaultOperation flags of the changes under way
    bool isBusy(VaultOperation op) const { return (busyOperations & static_cast<unsigned>(op)) != 0; }
    // A load is under way; this state stays on screen, and changes land in it, until the new
    // one is published.
    bool reloading = false;
    bool fromCache = false;
    int pendingWrites = 0;
    int unclaimableWrites = 0; // queued rows no account can claim, never sent
    bool showTrash = false;
    QSet<QString> selectedIds;
    std::optional<VaultProfile> activeProfile;
    // Offline edits the server refused when the last load replayed them.
    QList<RejectedWrite> rejectedWrites;
    // The search keys of entries and items by id, folded where they were made; an entry
    // without one, or whose key is stale, is folded when it is searched.
    SearchKeyMap searchKeys;

    const QList<VaultItemSummary>& activeEntries() const;
    const QList<VaultItemSummary>& trashEntries() const;
    const QStringList& allTags() const;
    const QList<VaultItemSummary>& filteredEntries() const;
    // The ids of the entries, as a set.
    const QSet<QString>& entryIds() const;
    // The ids of the entries in their order, as a publication announces them: made with the
    // other lists, so announcing a large vault's arrival or its lock takes no pass over its
    // entries on the thread that shows them.
    const QStringList& entryIdList() const;
    // Works out every derived list now, so that a worker can do it before the state is
    // published (an immutable state may be read from any thread once it is).
    void deriveLists() const;
    // Whether the search index is made: a keystroke then only reads it, and narrows what it
    // finds, instead of folding the vault's texts on the thread that shows the list.
    bool searchIndexReady() const { return m_derived.index != nullptr; }
    // The order of the sorted active list as places in `entries` (placesByFoldedName over the
    // entries' folded names), worked out where the entries were made: a state being built
    // takes it instead of sorting again, while every entry is active.
    void presetActiveOrder(std::shared_ptr<const std::vector<qsizetype>> places) const;

private:
    friend std::shared_ptr<VaultLoadedState> copyVaultLoadedToChange(const VaultLoadedState& state,
                                                                     const VaultLoadedChanges& changes);
    friend LoadedStatePtr withSearchQuery(const VaultLoadedState& s, const QString& query);
    // Lists derived from this object's fields; a copy starts without them, because a copy is
    // made only to be changed. copyVaultLoaded carries over those its change cannot touch.
    // The active and trash lists in the order the filtered list shows (by folded name, ties
    // in the entries' order), so a filter keeps that order without sorting again.
    const QList<VaultItemSummary>& sortedActive() const;
    const QList<VaultItemSummary>& sortedTrash() const;
    QString foldedName(const VaultItemSummary& e) const;
    // The search texts of the sorted active list, folded, back to back in one buffer per part
    // of the list, with the folder each entry is found by: a keystroke reads them in one pass
    // over memory instead of entry by entry through the maps. Made from the entries, items
    // and keys, so a state that changes none of them keeps it. A large vault's parts are made
    // at once and kept apart, never copied into one buffer.
    struct SearchIndex {
        using Part = FoldedTexts;
        std::vector<Part> parts;
        std::vector<std::size_t> firstEntry; // each part's first entry, and the count
        std::vector<std::optional<QString>> folderIds;
        // For each entry, whether one of its texts holds the query.
        std::vector<char> matching(const QString& loweredQuery) const;
    };
    const SearchIndex& searchIndex() const;
    // The index of sorted[from, to), its places counted from the part's own start, and the
    // folders of those entries at their places in `folderIds`.
    void indexPart(const QList<VaultItemSummary>& sorted, std::size_t from, std::size_t to,
                   SearchIndex::Part& out, std::vector<std::optional<QString>>& folderIds) const;
    struct Derived {
        std::optional<QList<VaultItemSummary>> active, trash, filtered, sortedActive, sortedTrash;
        std::shared_ptr<const std::vector<qsizetype>> activeOrder;
        std::optional<QStringList> tags;
        std::optional<QSet<QString>> entryIds;
        std::optional<QStringList> entryIdList;
        std::shared_ptr<const SearchIndex> index;
        // A query that extends the last one matches only what that one matched: typing
        // narrows the last filtered list (in its order) instead of searching the vault again.
        std::optional<QList<VaultItemSummary>> searchWithin;
        Derived() = default;
        Derived(const Derived&) {}
        Derived& operator=(const Derived&) {
            active.reset();
            trash.reset();
            sortedActive.reset();
            sortedTrash.reset();
            filtered.reset();
            tags.reset();
            entryIds.reset();
            entryIdList.reset();
            index.reset();
            activeOrder.reset();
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
    std::optional<SearchKeyMap> searchKeys;
    std::optional<double> decryptProgress;
    std::optional<QList<VaultFolder>> folders;
    std::optional<QList<VaultCollection>> collections;
    std::optional<QString> searchQuery;
    Update<CipherType> typeFilter;
    Update<QString> folderFilter;
    Update<QString> collectionFilter;
    std::optional<QSet<QString>> tagFilter;
    Update<QString> selectedItemId;
    std::optional<unsigned> busyOperations; // busy follows: set while any flag is
    std::optional<bool> reloading;
    std::optional<int> pendingWrites;
    std::optional<bool> showTrash;
    std::optional<QSet<QString>> selectedIds;
    Update<VaultProfile> activeProfile;
};

LoadedStatePtr copyVaultLoaded(const VaultLoadedState& state, const VaultLoadedChanges& changes);
// The same copy, not published yet, so that its owner may still set fields the changes gave
// (a worker sets the maps it made) before it works out its lists; what it carries over is
// what the changes cannot touch.
std::shared_ptr<VaultLoadedState> copyVaultLoadedToChange(const VaultLoadedState& state,
                                                          const VaultLoadedChanges& changes);

// The places of `count` entries in the order of a vault's sorted lists: by folded name
// (fold(i) gives the i-th one's), ties by place.
std::vector<qsizetype> placesByFoldedName(std::size_t count, const std::function<QString(std::size_t)>& fold);

// A reload's state, its entries and their search keys set, takes over the decrypted items of
// the state shown before it whose entry it lists at the same revision, with their search keys:
// a page showing one keeps the very record, and only what changed is decrypted again. The
// shown state's map is shared, less what went, so a reader sees just the items that changed.
// Reads both states only; may run on a worker before `next` is published.
void keepDecryptedItems(VaultLoadedState& next, const VaultLoadedState& shown);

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
// The items moved to the trash (their deleted date set to `when`) or back out of it (none),
// and gone from the vault; either clears the selected item, and the selection of several
// items when asked.
LoadedStatePtr withDeletedDate(const VaultLoadedState& s, const QSet<QString>& ids,
                               std::optional<DateTime> when, bool clearSelectedIds);
LoadedStatePtr withoutItems(const VaultLoadedState& s, const QSet<QString>& ids, bool clearSelectedIds);

} // namespace kelvory
