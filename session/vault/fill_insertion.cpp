#include "session/vault/fill_insertion.h"

#include "platform/in_parts.h"
#include "platform/memory_release.h"

#include <QtConcurrent>

namespace kelvory {

// Once published, the states hold what they share with the insertion's maps; the nodes only
// the maps it started from held go with them on a worker, never last on this thread (the
// insertion's future may keep its result for a while).
void releaseInsertionOnWorker(FillInsertion& inserted) {
    auto maps = std::make_shared<FillInsertion>();
    maps->fromItems = std::exchange(inserted.fromItems, ItemMap());
    maps->fromKeys = std::exchange(inserted.fromKeys, SearchKeyMap());
    maps->items = std::exchange(inserted.items, ItemMap());
    maps->keys = std::exchange(inserted.keys, SearchKeyMap());
    maps->next = std::exchange(inserted.next, nullptr);
    releaseOnWorker(std::move(maps));
}

QFuture<FillInsertionPtr> startFillInsertion(const LoadedStatePtr& into, VaultRepo::DecryptedItems held,
                                             VaultRepo::SearchKeys heldKeys, double progress) {
    auto job = std::make_shared<FillInsertion>();
    job->fromItems = into->items;
    job->fromKeys = into->searchKeys;
    job->progress = progress;
    job->into = into;
    // Copied here, where the shown state's lists are made: the copy carries those the new
    // maps cannot touch, and the worker makes the rest.
    job->next = copyVaultLoadedToChange(
        *into, {.items = into->items, .searchKeys = into->searchKeys, .decryptProgress = progress});
    auto items = std::make_shared<VaultRepo::DecryptedItems>(std::move(held));
    auto keys = std::make_shared<VaultRepo::SearchKeys>(std::move(heldKeys));
    return QtConcurrent::run([job, items, keys]() -> FillInsertionPtr {
        job->ids.reserve(items->size());
        for (const auto& item : *items) {
            job->ids.push_back(item.key());
        }
        // The two maps share nothing: each goes in on a thread of its own.
        inParts(2, [&](std::size_t map) {
            if (map == 0) {
                job->items = job->fromItems.insertAll(std::move(*items));
            } else {
                job->keys = job->fromKeys.insertAll(std::move(*keys));
            }
        });
        job->next->items = job->items;
        job->next->searchKeys = job->keys;
        if (!job->next->searchQuery.isEmpty() || job->progress >= 1.0) {
            job->next->deriveLists();
        }
        return job;
    });
}

// What an insertion made goes into another state's maps: a change published meanwhile (an
// edit, an item opened) stays, and the items wait for the next publication, before the ones
// handed over since.
void takeBackInserted(const FillInsertion& inserted, VaultRepo::DecryptedItems& held,
                      VaultRepo::SearchKeys& heldKeys) {
    VaultRepo::DecryptedItems items;
    VaultRepo::SearchKeys keys;
    for (const QString& id : inserted.ids) {
        if (const VaultItem* item = inserted.items.find(id)) {
            items.push_back(ItemMap::prepare(id, *item));
        }
        if (const SearchKey* key = inserted.keys.find(id)) {
            keys.push_back(SearchKeyMap::prepare(id, *key));
        }
    }
    held.insert(held.begin(), items.begin(), items.end());
    heldKeys.insert(heldKeys.begin(), keys.begin(), keys.end());
}

} // namespace kelvory
