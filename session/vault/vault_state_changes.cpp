#include "session/vault/vault_state_changes.h"

#include <QHash>
#include <QSet>

namespace kelvory {

namespace {

bool sameSummary(const VaultItemSummary& a, const VaultItemSummary& b) {
    return a.id == b.id && a.type == b.type && a.name == b.name && a.folderId == b.folderId &&
           a.organizationId == b.organizationId && a.collectionIds == b.collectionIds &&
           a.favorite == b.favorite && a.reprompt == b.reprompt && a.revisionDate == b.revisionDate &&
           a.deletedDate == b.deletedDate && a.firstUri == b.firstUri && a.hasPassword == b.hasPassword &&
           a.hasUsername == b.hasUsername && a.tags == b.tags;
}

bool sameFilter(const VaultLoadedState& a, const VaultLoadedState& b) {
    return a.searchQuery == b.searchQuery && a.typeFilter == b.typeFilter &&
           a.folderFilter == b.folderFilter && a.collectionFilter == b.collectionFilter &&
           a.tagFilter == b.tagFilter && a.showTrash == b.showTrash;
}

} // namespace

VaultStateChanges changesBetween(const VaultState& before, const VaultState& after,
                                 const KnownItemChange* known) {
    const auto* oldPtr = std::get_if<LoadedStatePtr>(&before);
    const auto* newPtr = std::get_if<LoadedStatePtr>(&after);
    const VaultLoadedState* older = oldPtr ? oldPtr->get() : nullptr;
    const VaultLoadedState* newer = newPtr ? newPtr->get() : nullptr;
    VaultStateChanges out;
    if (const auto* error = std::get_if<VaultErrorState>(&after)) {
        if (older) {
            out.removed = older->entryIdList();
        }
        out.failure = error->failure.code;
        return out;
    }
    if (!older || !newer) {
        // The lists made with the states' other lists, shared: a large vault's arrival and
        // its lock announce every entry without a pass over them here.
        if (older) {
            out.removed = older->entryIdList();
        }
        if (newer) {
            out.added = newer->entryIdList();
        }
        return out;
    }
    if (older == newer) {
        return out;
    }
    QStringList& added = out.added;
    QStringList& updated = out.updated;
    QStringList& removed = out.removed;
    QSet<QString> seen; // the newer entries' ids, where the list changed
    // The list is shared between states until a change copies it: an untouched list costs
    // nothing here, which keeps a filter or selection change cheap at any vault size.
    if (!older->entries.isSharedWith(newer->entries)) {
        QHash<QString, const VaultItemSummary*> previous;
        previous.reserve(older->entries.size());
        for (const auto& e : older->entries) {
            previous.insert(e.id, &e);
        }
        for (const auto& e : newer->entries) {
            const auto it = previous.constFind(e.id);
            if (it == previous.constEnd()) {
                added << e.id;
            } else if (!sameSummary(**it, e)) {
                updated << e.id;
            }
            seen.insert(e.id);
        }
        for (const auto& e : older->entries) {
            if (!seen.contains(e.id)) {
                removed << e.id;
            }
        }
    }
    const QSet<QString> addedSet(added.begin(), added.end());
    QSet<QString> updatedSet(updated.begin(), updated.end());
    // Items decrypted or edited, and items dropped (a reload starts without them): either way
    // what the row shows beyond its summary changed.
    std::vector<QString> itemChanges;
    const bool knownChange =
        known && older->items.isSharedWith(known->from) && newer->items.isSharedWith(known->to);
    if (knownChange) {
        // A fill's publication: the keys it set are all that changed, and walking both maps
        // for them cost a large vault several milliseconds a publication.
        itemChanges = known->keys;
    } else {
        itemChanges = newer->items.keysChangedSince(older->items);
        const std::vector<QString> dropped = older->items.keysChangedSince(newer->items);
        itemChanges.insert(itemChanges.end(), dropped.begin(), dropped.end());
    }
    // Unchanged entries share their id set with the last state, so the background fill's
    // publications do not gather it again.
    const bool sameList = older->entries.isSharedWith(newer->entries);
    const QSet<QString>& listed = sameList ? newer->entryIds() : seen;
    if (knownChange && sameList) {
        // Nothing was added or updated by the list, and a publication's keys are its own, so
        // the set that keeps the ids unique is not needed: a fill's last publication can carry
        // a whole vault's keys, and gathering them in a set cost the UI thread tens of
        // milliseconds at 50,000 items. (An id the sync listed twice is announced twice, which
        // the screens take as one change.)
        updated.reserve(static_cast<qsizetype>(itemChanges.size()));
        for (const QString& id : itemChanges) {
            if (listed.contains(id)) {
                updated << id;
            }
        }
    } else {
        for (const QString& id : itemChanges) {
            if (listed.contains(id) && !addedSet.contains(id) && !updatedSet.contains(id)) {
                updatedSet.insert(id);
                updated << id;
            }
        }
    }
    if (older->decryptProgress != newer->decryptProgress) {
        out.progress = newer->decryptProgress;
    }
    out.filter = !sameFilter(*older, *newer);
    out.selection =
        older->selectedItemId != newer->selectedItemId || older->selectedIds != newer->selectedIds;
    if (older->busyOperations != newer->busyOperations) {
        out.busy = newer->busy;
    }
    return out;
}

} // namespace kelvory
