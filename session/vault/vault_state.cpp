#include "session/vault/vault_state.h"

#include "session/standalone/standalone_vault_controller.h"

#include <algorithm>

namespace kelvory {

namespace {

bool summaryMatchesQuery(const VaultItemSummary& e, const QString& q,
                         const QHash<QString, QString>& folderNamesLower) {
    if (textMatchesQuery(e.name, q) || (e.firstUri && textMatchesQuery(*e.firstUri, q))) {
        return true;
    }
    if (e.folderId) {
        const auto it = folderNamesLower.constFind(*e.folderId);
        return it != folderNamesLower.constEnd() && it->contains(q);
    }
    return false;
}

} // namespace

const QList<VaultItemSummary>& VaultLoadedState::activeEntries() const {
    if (!m_derived.active) {
        QList<VaultItemSummary> out;
        for (const auto& e : entries) {
            if (!e.deletedDate) {
                out << e;
            }
        }
        m_derived.active = std::move(out);
    }
    return *m_derived.active;
}

const QList<VaultItemSummary>& VaultLoadedState::trashEntries() const {
    if (!m_derived.trash) {
        QList<VaultItemSummary> out;
        for (const auto& e : entries) {
            if (e.deletedDate) {
                out << e;
            }
        }
        m_derived.trash = std::move(out);
    }
    return *m_derived.trash;
}

const QStringList& VaultLoadedState::allTags() const {
    if (!m_derived.tags) {
        QSet<QString> seen;
        QStringList out;
        for (const auto& e : activeEntries()) {
            for (const auto& t : e.tags) {
                if (!seen.contains(t)) {
                    seen.insert(t);
                    out << t;
                }
            }
        }
        // Plain code-unit order: every upper-case Latin letter before every lower-case one.
        std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a < b; });
        m_derived.tags = std::move(out);
    }
    return *m_derived.tags;
}

const QList<VaultItemSummary>& VaultLoadedState::filteredEntries() const {
    if (m_derived.filtered) {
        return *m_derived.filtered;
    }
    QList<VaultItemSummary> out;
    const QString query = searchQuery.toLower();
    const bool narrowing = m_derived.searchWithin.has_value();
    if (showTrash) {
        for (const auto& e : narrowing ? *m_derived.searchWithin : trashEntries()) {
            if (query.isEmpty() || textMatchesQuery(e.name, query)) {
                out << e;
            }
        }
    } else {
        QHash<QString, QString> folderNames; // in lower case; a repeated id: the last one counts
        if (!query.isEmpty()) {
            for (const auto& f : folders) {
                folderNames.insert(f.id, f.name.toLower());
            }
        }
        for (const auto& e : narrowing ? *m_derived.searchWithin : activeEntries()) {
            if (activeProfile && !activeProfile->admits(e.folderId, e.organizationId)) {
                continue;
            }
            if (!query.isEmpty()) {
                // The search rule of both vault modes; an item not decrypted yet is searched by
                // what its summary holds.
                const VaultItem* item = items.find(e.id);
                const bool match = item ? textMatchesQuery(*item, query, folderNames)
                                        : summaryMatchesQuery(e, query, folderNames);
                if (match) {
                    out << e;
                }
                continue;
            }
            if (typeFilter && e.type != *typeFilter) {
                continue;
            }
            if (folderFilter) {
                if (!folderMatchesFilter(e.folderId, *folderFilter)) {
                    continue;
                }
            }
            if (collectionFilter && !e.collectionIds.contains(*collectionFilter)) {
                continue;
            }
            if (!tagFilter.isEmpty() && !std::all_of(tagFilter.begin(), tagFilter.end(),
                                                     [&](const QString& t) { return e.tags.contains(t); })) {
                continue;
            }
            out << e;
        }
    }
    if (narrowing) {
        // A part of a sorted list is in order already.
        m_derived.filtered = std::move(out);
        return *m_derived.filtered;
    }
    // Lower-cased names are computed once per entry, not once per comparison.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(static_cast<size_t>(out.size()));
    for (qsizetype i = 0; i < out.size(); ++i) {
        keys.emplace_back(out[i].name.toLower(), i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<VaultItemSummary> sorted;
    sorted.reserve(out.size());
    for (const auto& k : keys) {
        sorted << out[k.second];
    }
    m_derived.filtered = std::move(sorted);
    return *m_derived.filtered;
}

LoadedStatePtr copyVaultLoaded(const VaultLoadedState& s, const VaultLoadedChanges& c) {
    auto out = std::make_shared<VaultLoadedState>(s);
    if (c.entries)
        out->entries = *c.entries;
    if (c.items)
        out->items = *c.items;
    if (c.decryptProgress)
        out->decryptProgress = *c.decryptProgress;
    if (c.folders)
        out->folders = *c.folders;
    if (c.collections)
        out->collections = *c.collections;
    if (c.searchQuery)
        out->searchQuery = *c.searchQuery;
    out->typeFilter = c.typeFilter.applyTo(s.typeFilter);
    out->folderFilter = c.folderFilter.applyTo(s.folderFilter);
    out->collectionFilter = c.collectionFilter.applyTo(s.collectionFilter);
    if (c.tagFilter)
        out->tagFilter = *c.tagFilter;
    out->selectedItemId = c.selectedItemId.applyTo(s.selectedItemId);
    if (c.busyOperations) {
        out->busyOperations = *c.busyOperations;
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
        out->m_derived.active = s.m_derived.active;
        out->m_derived.trash = s.m_derived.trash;
        out->m_derived.tags = s.m_derived.tags;
        const bool sameFilter = !c.folders && out->searchQuery == s.searchQuery &&
                                out->typeFilter == s.typeFilter && out->folderFilter == s.folderFilter &&
                                out->collectionFilter == s.collectionFilter &&
                                out->tagFilter == s.tagFilter && out->showTrash == s.showTrash &&
                                out->activeProfile == s.activeProfile;
        // The search reads the decrypted items; the other filters read only the entries.
        if (sameFilter && (!c.items || s.searchQuery.isEmpty())) {
            out->m_derived.filtered = s.m_derived.filtered;
        }
    }
    return out;
}

void VaultLoadedState::deriveLists() const {
    (void)activeEntries();
    (void)trashEntries();
    (void)allTags();
    (void)filteredEntries();
}

LoadedStatePtr withSearchQuery(const VaultLoadedState& s, const QString& query) {
    auto out = copyVaultLoaded(s, {.searchQuery = query, .selectedItemId = std::nullopt});
    const QString before = s.searchQuery.toLower();
    if (s.m_derived.filtered && !before.isEmpty() && query.toLower().contains(before) &&
        !out->m_derived.filtered) {
        // Only the query changed, and the new one contains the old: whatever matches it
        // matched the old one.
        out->m_derived.searchWithin = s.m_derived.filtered;
    }
    return out;
}

LoadedStatePtr withTypeFilter(const VaultLoadedState& s, std::optional<CipherType> type) {
    return copyVaultLoaded(s,
                           {.typeFilter = type ? Update<CipherType>(*type) : Update<CipherType>(std::nullopt),
                            .folderFilter = std::nullopt,
                            .selectedItemId = std::nullopt,
                            .showTrash = false});
}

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

LoadedStatePtr withTagFilter(const VaultLoadedState& s, QSet<QString> tags) {
    return copyVaultLoaded(s, {.tagFilter = std::move(tags), .selectedItemId = std::nullopt});
}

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
    if (!ids.remove(id)) {
        ids.insert(id);
    }
    return copyVaultLoaded(s, {.selectedIds = std::move(ids)});
}

LoadedStatePtr withAllFilteredSelected(const VaultLoadedState& s) {
    QSet<QString> ids;
    for (const auto& e : s.filteredEntries()) {
        ids.insert(e.id);
    }
    return copyVaultLoaded(s, {.selectedIds = std::move(ids)});
}

LoadedStatePtr withSelectionCleared(const VaultLoadedState& s) {
    return copyVaultLoaded(s, {.selectedIds = QSet<QString>()});
}

} // namespace kelvory
