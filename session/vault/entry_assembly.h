#pragma once

#include "core/vault_item.h"
#include "session/vault/cipher_decryptor.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace kelvory {

// A first load's items, all decrypted with its list, in the vault state's maps: by id, and
// their search keys (the keys map is empty where the entries' keys came apart).
struct DecryptedMaps {
    ItemMap items;
    SearchKeyMap keys;
};

// The worker side of a sync's list: which copies the last sync summarised, and the list, its
// search keys and its tables put together from the summaries made anew. Each step runs on a
// worker and touches only what it is handed; the repository swaps the result in.
//
// What a sync's copies make of the last sync's list, worked out on a worker: a large vault's
// tables would stall the UI. Summaries of copies at the revision the last sync summarised are
// taken over; the rest (`work`, at `marked` in the sync's order) are summarised anew.
struct EntriesPlan {
    QHash<QString, StoredCipher> ciphers;
    // With nothing summarised before: where each id's summary will be in the list, and the
    // revision it is made from (the list is then the summaries' table).
    QHash<QString, qsizetype> places;
    QStringList revisions;
    QHash<QString, VaultCaches::Summary> summaries;
    QSet<QString> changed; // when some were summarised before; else every copy counts as changed
    std::vector<std::size_t> marked;
    CipherDecryptor::WorkList work;
    QList<VaultItemSummary> entries;
    std::shared_ptr<std::vector<SearchKeyMap::Prepared>> keys =
        std::make_shared<std::vector<SearchKeyMap::Prepared>>();
    // Every item and its search key, when they were decrypted with the summaries; the keys
    // are in `keys` where this holds none.
    std::shared_ptr<DecryptedMaps> maps;
    std::shared_ptr<const std::vector<qsizetype>> activeOrder; // see presetActiveOrder
    bool listed = false; // `summaries` is left empty: `entries` at `places` are the table
};
using EntriesPlanPtr = std::shared_ptr<EntriesPlan>;
using StoredCipherList = std::shared_ptr<const std::vector<StoredCipher>>;

// With nothing summarised before (the first load, or the first after a lock) every copy is
// summarised anew: the summaries start at once, and the tables are built beside them.
QFuture<EntriesPlanPtr> startEntriesPlan(StoredCipherList all, VaultCaches::SummaryLookup previous);

// The new summaries put in place, and the list and its search keys in the sync's order.
QFuture<EntriesPlanPtr> startEntriesAssembly(EntriesPlanPtr plan, StoredCipherList all,
                                             CipherDecryptor::Summaries made);

} // namespace kelvory
