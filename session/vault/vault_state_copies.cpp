/*
 * Turns one immutable loaded state into the next. The filter, search, selection and item functions
 * describe their change as a VaultLoadedChanges and pass it through copyVaultLoaded, so
 * copyVaultLoadedToChange alone decides which derived lists outlive a change. A list that is not
 * carried over is worked out again on first use. keepDecryptedItems is the exception: it writes
 * into a reload's state, which must not be published yet.
 */
#include "session/vault/vault_state.h"

#include <QHash>

#include <algorithm>

// The states that follow a loaded state: a copy with the changes asked for, carrying over
// whatever derived list the change cannot have touched, and the copies the filters, the
// search and the selection make.

namespace kelvory {

// Converting the result to a pointer to const ends the time in which its fields may be set.
LoadedStatePtr copyVaultLoaded(const VaultLoadedState& s, const VaultLoadedChanges& c) {
    return copyVaultLoadedToChange(s, c);
}

std::shared_ptr<VaultLoadedState> copyVaultLoadedToChange(const VaultLoadedState& s,
                                                          const VaultLoadedChanges& c) {
    // Copying a state leaves its derived lists empty, because Derived's copy constructor copies
    // nothing; each list worth keeping has to be assigned below.
    auto out = std::make_shared<VaultLoadedState>(s);
    if (c.entries)
        out->entries = *c.entries;
    if (c.items)
        out->items = *c.items;
    if (c.searchKeys)
        out->searchKeys = *c.searchKeys;
    if (c.decryptProgress)
        out->decryptProgress = *c.decryptProgress;
    if (c.folders)
        out->folders = *c.folders;
    if (c.collections)
        out->collections = *c.collections;
    if (c.searchQuery)
        out->searchQuery = *c.searchQuery;
    // The Update fields need no test: applyTo gives back the old value when the change left the
    // field out.
    out->typeFilter = c.typeFilter.applyTo(s.typeFilter);
    out->folderFilter = c.folderFilter.applyTo(s.folderFilter);
    out->collectionFilter = c.collectionFilter.applyTo(s.collectionFilter);
    if (c.tagFilter)
        out->tagFilter = *c.tagFilter;
    out->selectedItemId = c.selectedItemId.applyTo(s.selectedItemId);
    if (c.busyOperations) {
        out->busyOperations = *c.busyOperations;
        // Derived from the flags so that the two cannot disagree: with create and update under way
        // the flags are 3, and when create ends they are 2 and busy stays true.
        out->busy = *c.busyOperations != 0;
    }
    if (c.reloading)
        out->reloading = *c.reloading;
    if (c.pendingWrites)
        out->pendingWrites = *c.pendingWrites;
    if (c.showTrash)
        out->showTrash = *c.showTrash;
    if (c.selectedIds)
        out->selectedIds = *c.selectedIds;
    out->activeProfile = c.activeProfile.applyTo(s.activeProfile);
    // What the change cannot have touched is carried over, so that the background
    // decryption's publications, a busy flag or a selection cost no new pass over a large
    // vault (and no re-sort).
    if (!c.entries) {
        // These lists depend on the entries alone. One that the old state had not worked out yet
        // is copied as absent and is still made on first use.
        out->m_derived.active = s.m_derived.active;
        out->m_derived.trash = s.m_derived.trash;
        out->m_derived.tags = s.m_derived.tags;
        // The order reads only the names, which new keys fold the same way.
        out->m_derived.sortedActive = s.m_derived.sortedActive;
        out->m_derived.sortedTrash = s.m_derived.sortedTrash;
        out->m_derived.entryIds = s.m_derived.entryIds;
        out->m_derived.entryIdList = s.m_derived.entryIdList;
        if (!c.items && !c.searchKeys) {
            // The index holds texts taken from the items and keys as well, so a publication of
            // decrypted items drops it.
            out->m_derived.index = s.m_derived.index;
        }
        // Compares the resulting values, not which fields were given, so choosing the same filter
        // again keeps the list. Folders are not compared: giving them at all counts as a change.
        const bool sameFilter = !c.folders && out->searchQuery == s.searchQuery &&
                                out->typeFilter == s.typeFilter && out->folderFilter == s.folderFilter &&
                                out->collectionFilter == s.collectionFilter &&
                                out->tagFilter == s.tagFilter && out->showTrash == s.showTrash &&
                                out->activeProfile == s.activeProfile;
        // The search reads the decrypted items; the other filters read only the entries.
        if (sameFilter && (!c.items || s.searchQuery.isEmpty())) {
            // With the query "bank", a newly decrypted item may match by a text its summary lacks,
            // so the list must be made again; with no query, new items cannot alter it.
            out->m_derived.filtered = s.m_derived.filtered;
        }
    }
    return out;
}

// The items of `next` are replaced, not merged, so anything decrypted into it earlier would be
// lost; when the shown state has no items, `next` stays as it is.
void keepDecryptedItems(VaultLoadedState& next, const VaultLoadedState& shown) {
    if (shown.items.isEmpty()) {
        return;
    }
    // Points into next.entries, which must not change while this is in use.
    QHash<QString, const VaultItemSummary*> listed;
    listed.reserve(next.entries.size());
    for (const auto& e : std::as_const(next.entries)) {
        listed.insert(e.id, &e);
    }
    std::vector<QString> gone;
    std::vector<std::pair<QString, const VaultItem*>> kept;
    std::vector<std::pair<QString, SearchKey>> keys;
    for (const QString& id : shown.items.keys()) {
        const VaultItem* item = shown.items.find(id);
        const auto entry = listed.constFind(id);
        // Any difference in revision drops the item, whichever of the two is later.
        if (entry == listed.constEnd() || (*entry)->revisionDate != item->revisionDate) {
            gone.push_back(id);
            continue;
        }
        kept.emplace_back(id, item);
        // An item whose key is stale is still kept, only without handing that key on.
        if (const SearchKey* key = shown.searchKeys.find(id); key && key->madeFrom(*item)) {
            keys.emplace_back(id, *key);
        }
    }
    // The work follows the smaller group: with 300 gone and 700 kept, 300 ids are removed from the
    // shared map; with 700 gone and 300 kept, 300 records are copied into a new one.
    if (gone.size() <= kept.size()) {
        // Mostly kept: the shown map less what went shares every untouched part.
        ItemMap items = shown.items;
        for (const QString& id : gone) {
            items = items.remove(id);
        }
        next.items = std::move(items);
    } else {
        std::vector<std::pair<QString, VaultItem>> copies;
        copies.reserve(kept.size());
        for (const auto& [id, item] : kept) {
            copies.emplace_back(id, *item);
        }
        next.items = ItemMap::ofAll(std::move(copies));
    }
    next.searchKeys = next.searchKeys.insertAll(std::move(keys));
}

LoadedStatePtr withSearchQuery(const VaultLoadedState& s, const QString& query) {
    auto out = copyVaultLoaded(s, {.searchQuery = query, .selectedItemId = std::nullopt});
    // Lower case on both sides lets "Bank" to "bank" narrow too. "ban" to "bank" narrows, while
    // "bank" to "ban" searches the whole vault, since entries left out before may match now. An
    // empty old query is excluded explicitly, because every text contains it.
    const QString before = s.searchQuery.toLower();
    if (s.m_derived.filtered && !before.isEmpty() && query.toLower().contains(before) &&
        !out->m_derived.filtered) {
        // Only the query changed, and the new one contains the old: whatever matches it
        // matched the old one.
        out->m_derived.searchWithin = s.m_derived.filtered;
    }
    return out;
}

// Clears the folder filter and leaves the trash view, but keeps the collection, the tags and the
// search text.
LoadedStatePtr withTypeFilter(const VaultLoadedState& s, std::optional<CipherType> type) {
    return copyVaultLoaded(s,
                           {.typeFilter = type ? Update<CipherType>(*type) : Update<CipherType>(std::nullopt),
                            .folderFilter = std::nullopt,
                            .selectedItemId = std::nullopt,
                            .showTrash = false});
}

// Without a folder id this clears the type, folder and collection filters together; the search
// text and tags stay.
LoadedStatePtr withFolderFilter(const VaultLoadedState& s, std::optional<QString> folderId) {
    return copyVaultLoaded(
        s, {.typeFilter = std::nullopt,
            .folderFilter = folderId ? Update<QString>(*folderId) : Update<QString>(std::nullopt),
            .collectionFilter = std::nullopt,
            .selectedItemId = std::nullopt,
            .showTrash = false});
}

LoadedStatePtr withCollectionFilter(const VaultLoadedState& s, std::optional<QString> collectionId) {
    return copyVaultLoaded(
        s, {.typeFilter = std::nullopt,
            .folderFilter = std::nullopt,
            .collectionFilter = collectionId ? Update<QString>(*collectionId) : Update<QString>(std::nullopt),
            .selectedItemId = std::nullopt,
            .showTrash = false});
}

// Narrows within the other filters and the current view, trash included, as none of them is reset.
LoadedStatePtr withTagFilter(const VaultLoadedState& s, QSet<QString> tags) {
    return copyVaultLoaded(s, {.tagFilter = std::move(tags), .selectedItemId = std::nullopt});
}

// Entering and leaving the trash both start without filters. The empty query and tag set must be
// given, since a field left out would be kept.
LoadedStatePtr withTrashView(const VaultLoadedState& s, bool showTrash) {
    return copyVaultLoaded(s, {.searchQuery = QString(),
                               .typeFilter = std::nullopt,
                               .folderFilter = std::nullopt,
                               .collectionFilter = std::nullopt,
                               .tagFilter = QSet<QString>(),
                               .selectedItemId = std::nullopt,
                               .showTrash = showTrash});
}

LoadedStatePtr withSelectionToggled(const VaultLoadedState& s, const QString& id) {
    QSet<QString> ids = s.selectedIds;
    // remove returns false when the id was not selected: toggling b in {a, b} gives {a}, and
    // toggling it again restores {a, b}.
    if (!ids.remove(id)) {
        ids.insert(id);
    }
    return copyVaultLoaded(s, {.selectedIds = std::move(ids)});
}

LoadedStatePtr withAllFilteredSelected(const VaultLoadedState& s) {
    QSet<QString> ids;
    // Replaces the earlier selection, so ids the filter hides are dropped. Should this work out
    // the filtered list, it stays with `s` and the copy below carries it over.
    for (const auto& e : s.filteredEntries()) {
        ids.insert(e.id);
    }
    return copyVaultLoaded(s, {.selectedIds = std::move(ids)});
}

LoadedStatePtr withSelectionCleared(const VaultLoadedState& s) {
    return copyVaultLoaded(s, {.selectedIds = QSet<QString>()});
}

namespace {

// The items changed as a whole, with the selection they may have held cleared.
LoadedStatePtr withChangedItems(const VaultLoadedState& s, QList<VaultItemSummary> entries, ItemMap items,
                                bool clearSelectedIds) {
    // Giving entries makes the copy start without any derived list. The selected item is cleared
    // even when it is not among the changed ones.
    VaultLoadedChanges changes{
        .entries = std::move(entries), .items = std::move(items), .selectedItemId = std::nullopt};
    if (clearSelectedIds) {
        changes.selectedIds = QSet<QString>();
    }
    return copyVaultLoaded(s, changes);
}

} // namespace

LoadedStatePtr withDeletedDate(const VaultLoadedState& s, const QSet<QString>& ids,
                               std::optional<DateTime> when, bool clearSelectedIds) {
    // No date must become an explicit clear, as leaving the field out would keep the items in the
    // trash.
    const Update<DateTime> date = when ? Update<DateTime>(*when) : Update<DateTime>(std::nullopt);
    QList<VaultItemSummary> entries = s.entries;
    for (auto& e : entries) {
        if (ids.contains(e.id)) {
            e = copySummaryWith(e, {.deletedDate = date});
        }
    }
    ItemMap items = s.items;
    for (const auto& id : ids) {
        // Only decrypted items are in the map; for the others the summary alone changes.
        if (const VaultItem* item = items.find(id)) {
            items = items.insert(id, copyItemWith(*item, {.deletedDate = date}));
        }
    }
    return withChangedItems(s, std::move(entries), std::move(items), clearSelectedIds);
}

LoadedStatePtr withoutItems(const VaultLoadedState& s, const QSet<QString>& ids, bool clearSelectedIds) {
    QList<VaultItemSummary> entries = s.entries;
    entries.removeIf([&](const VaultItemSummary& e) { return ids.contains(e.id); });
    ItemMap items = s.items;
    for (const auto& id : ids) {
        // The ids may name entries that were never decrypted, so some may not be in the map.
        items = items.remove(id);
    }
    return withChangedItems(s, std::move(entries), std::move(items), clearSelectedIds);
}

} // namespace kelvory
