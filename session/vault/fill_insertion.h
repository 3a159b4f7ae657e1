#pragma once

#include "session/vault/vault_repo.h"
#include "session/vault/vault_state.h"

#include <QFuture>

#include <memory>
#include <vector>

namespace kelvory {

// The worker side of the server vault's background decryption (CipherDecryptor makes the
// items; these put them into the vault state's maps). Nothing here publishes or touches the
// notifier: each step reads the states it is handed and gives back new maps.
//
// A fill's items set into the item and key maps of the state shown when they were handed over,
// on a worker: into a large vault's maps the inserts of one publication copy nodes all over
// both (the key map holds every entry from the start), which took the UI thread 10 to 60 ms
// a publication at 50,000 items. Only the two maps are read, never the state's derived lists.
struct FillInsertion {
    ItemMap fromItems;
    SearchKeyMap fromKeys;
    ItemMap items;
    SearchKeyMap keys;
    std::vector<QString> ids; // the items', in the order they came
    double progress = 0;
    // The state shown when the insertion began, and its successor with the new maps, its lists
    // and search index made on the worker when a search is shown (or for the fill's last
    // state): published as it is while that state is still the one shown, so the search's
    // list follows the fill without a pass over the vault on the UI thread. Without a search
    // the index is left to the first keystroke, which keeps the fill's publications quick.
    std::weak_ptr<const VaultLoadedState> into;
    std::shared_ptr<VaultLoadedState> next;
    bool madeFrom(const LoadedStatePtr& shown) const { return next && shown && into.lock() == shown; }
};
using FillInsertionPtr = std::shared_ptr<FillInsertion>;

// Once published, the states hold what they share with the insertion's maps; the nodes only
// the maps it started from held go with them on a worker, never last on this thread (the
// insertion's future may keep its result for a while).
void releaseInsertionOnWorker(FillInsertion& inserted);
QFuture<FillInsertionPtr> startFillInsertion(const LoadedStatePtr& into, VaultRepo::DecryptedItems held,
                                             VaultRepo::SearchKeys heldKeys, double progress);
// What an insertion made goes into another state's maps: a change published meanwhile (an
// edit, an item opened) stays, and the items wait for the next publication, before the ones
// handed over since.
void takeBackInserted(const FillInsertion& inserted, VaultRepo::DecryptedItems& held,
                      VaultRepo::SearchKeys& heldKeys);

} // namespace kelvory
