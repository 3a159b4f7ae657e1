/*
 * Fills a newly loaded state on a pool thread in a fixed order: search keys, decrypted items with
 * their progress, derived lists, then the comparison with the shown state. The progress counts the
 * items just set and the comparison takes the finished state, so the steps can't be swapped
 * freely. Results come back through the shared pointers, to be read once the future has finished.
 */
#include "session/vault/loaded_state_preparation.h"

#include <QtConcurrent>

namespace kelvory {

// A plain function: g++ 12 mishandles lambdas built inside coroutines.
QFuture<void> prepareLoadedState(std::shared_ptr<VaultLoadedState> state, LoadedStatePtr shown,
                                 std::shared_ptr<std::vector<SearchKeyMap::Prepared>> made,
                                 std::shared_ptr<const DecryptedMaps> decrypted,
                                 std::shared_ptr<std::optional<VaultStateChanges>> announced) {
    return QtConcurrent::run([state, shown, made, decrypted, announced] {
        const QList<VaultItemSummary>& entries = state->entries;
        // The folded keys serve only as a full set: 3 keys for 4 entries are passed over, and the
        // next source is tried.
        if (made && made->size() == static_cast<std::size_t>(entries.size())) {
            state->searchKeys = SearchKeyMap::ofPrepared(std::move(*made));
            made->clear();
        } else if (decrypted && decrypted->keys.size() > 0) {
            state->searchKeys = decrypted->keys;
        } else {
            std::vector<std::pair<QString, SearchKey>> keys;
            keys.reserve(static_cast<std::size_t>(entries.size()));
            for (const VaultItemSummary& e : entries) {
                keys.emplace_back(e.id, SearchKey::of(e));
            }
            state->searchKeys = SearchKeyMap::ofAll(std::move(keys));
        }
        if (decrypted || shown) {
            if (decrypted) {
                // Decrypted with the entries: the state holds every item from the start.
                state->items = decrypted->items;
            } else {
                keepDecryptedItems(*state, *shown);
            }
            // An empty list skips the division, as 0 / 0 would give NaN; 30 items for 120 entries
            // give 0.25.
            if (!state->entries.isEmpty()) {
                state->decryptProgress =
                    static_cast<double>(state->items.size()) / static_cast<double>(state->entries.size());
            }
        }
        state->deriveLists();
        if (shown) {
            *announced = changesBetween(VaultState(shown), VaultState(LoadedStatePtr(state)));
        }
    });
}

} // namespace kelvory
