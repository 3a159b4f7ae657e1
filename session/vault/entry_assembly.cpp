#include "session/vault/entry_assembly.h"

#include "platform/in_parts.h"
#include "platform/memory_release.h"

#include <QtConcurrent>

namespace kelvory {

// From this many entries on, the first load's list is put together in parts.
constexpr std::size_t kAssemblyPartEntries = 4096;

// With nothing summarised before (the first load, or the first after a lock) every copy is
// summarised anew: the summaries start at once, and the tables are built beside them.
QFuture<EntriesPlanPtr> startEntriesPlan(StoredCipherList all, VaultCaches::SummaryLookup previous) {
    return QtConcurrent::run([all, previous = std::move(previous)] {
        auto plan = std::make_shared<EntriesPlan>();
        const auto count = static_cast<qsizetype>(all->size());
        plan->ciphers.reserve(count);
        const bool fresh = previous.isEmpty();
        if (fresh) {
            plan->work = all; // and the list is mostly the table
            plan->places.reserve(count);
            plan->revisions.reserve(count);
        } else {
            plan->summaries.reserve(count);
        }
        auto work = std::make_shared<std::vector<StoredCipher>>();
        for (std::size_t i = 0; i < all->size(); ++i) {
            const StoredCipher& c = (*all)[i];
            plan->ciphers.insert(c.id, c);
            if (fresh) {
                plan->places.insert(c.id, static_cast<qsizetype>(i));
                plan->revisions << c.revisionDate;
            }
            const std::optional<VaultCaches::Summary> cached = fresh ? std::nullopt : previous.find(c.id);
            if (cached && cached->revisionDate == c.revisionDate) {
                plan->summaries.insert(c.id, *cached);
            } else {
                plan->marked.push_back(i);
                if (!previous.isEmpty()) {
                    plan->changed.insert(c.id);
                    work->push_back(c);
                }
            }
        }
        if (!plan->work) {
            plan->work = std::move(work);
        }
        return plan;
    });
}

// The new summaries put in place, and the list and its search keys in the sync's order.
QFuture<EntriesPlanPtr> startEntriesAssembly(EntriesPlanPtr plan, StoredCipherList all,
                                             CipherDecryptor::Summaries made) {
    return QtConcurrent::run([plan, all, made] {
        // An id listed twice shows its last copy's summary at both places, so its summaries
        // go through the table; otherwise each new summary moves into the list.
        const bool unique = static_cast<std::size_t>(plan->ciphers.size()) == all->size();
        if (made && unique && plan->marked.size() == all->size()) {
            // Every copy is new (the first load after an unlock): the summaries move into the
            // list in parts, and the list is their table. The slices go here, not where the
            // result is awaited.
            const std::size_t count = all->size();
            // The keys and items first (a pointer each), so that their maps are built while
            // the summaries move into the list.
            plan->keys->resize(count);
            std::vector<ItemMap::Prepared> items(made->withItems ? count : 0);
            for (std::size_t i = 0; i < count; ++i) {
                (*plan->keys)[i] = std::move(made->key(i));
                if (made->withItems) {
                    items[i] = std::move(made->item(i));
                }
            }
            if (made->withItems) {
                plan->maps = std::make_shared<DecryptedMaps>();
            }
            inParts(plan->maps ? 3 : 1, [&](std::size_t job) {
                if (job == 2) {
                    // The sorted list's order, from the names folded with the items.
                    plan->activeOrder = std::make_shared<const std::vector<qsizetype>>(
                        placesByFoldedName(count, [&](std::size_t i) { return made->foldedName(i); }));
                    return;
                }
                if (job == 1) {
                    inParts(2, [&](std::size_t map) {
                        if (map == 0) {
                            plan->maps->items = ItemMap::ofPrepared(std::move(items));
                        } else {
                            plan->maps->keys = SearchKeyMap::ofPrepared(std::move(*plan->keys));
                        }
                    });
                    return;
                }
                plan->entries.reserve(static_cast<qsizetype>(count));
                preferHugePages(plan->entries.constData(), count * sizeof(VaultItemSummary));
                plan->entries.resize(static_cast<qsizetype>(count));
                VaultItemSummary* entries = plan->entries.data();
                const std::size_t parts = partsFor(count, kAssemblyPartEntries);
                const std::vector<std::size_t> bounds = partBounds(count, parts);
                inParts(parts, [&](std::size_t part) {
                    for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
                        entries[i] = std::move(made->summary(i));
                    }
                });
            });
            if (plan->maps) {
                plan->keys.reset(); // in the key map now
            }
            // The slices were made on the decrypting threads, between the values kept: what
            // they held lies freed in holes of those threads' arenas, which the lists made next
            // on other threads would not reuse.
            made->slices.clear();
            releaseFreedMemorySoon();
            plan->listed = true;
            return plan;
        }
        if (made && !unique) {
            for (std::size_t k = 0; k < plan->marked.size(); ++k) {
                const StoredCipher& c = (*all)[plan->marked[k]];
                plan->summaries.insert(c.id, {c.revisionDate, std::move(made->summary(k))});
            }
        }
        if (made && made->withItems) {
            // An id listed twice keeps its last copy's item, as the map keeps the last value.
            std::vector<ItemMap::Prepared> items;
            items.reserve(plan->marked.size());
            for (std::size_t k = 0; k < plan->marked.size(); ++k) {
                items.push_back(std::move(made->item(k)));
            }
            plan->maps = std::make_shared<DecryptedMaps>();
            plan->maps->items = ItemMap::ofPrepared(std::move(items));
        }
        plan->entries.reserve(static_cast<qsizetype>(all->size()));
        plan->keys->reserve(all->size());
        std::size_t k = 0; // the next marked copy; `marked` ascends
        for (std::size_t i = 0; i < all->size(); ++i) {
            const StoredCipher& c = (*all)[i];
            if (made && unique && k < plan->marked.size() && plan->marked[k] == i) {
                VaultItemSummary& summary = made->summary(k);
                plan->summaries.insert(c.id, {c.revisionDate, summary});
                plan->entries << std::move(summary);
                plan->keys->push_back(std::move(made->key(k)));
                ++k;
                continue;
            }
            const auto cached = plan->summaries.constFind(c.id);
            if (cached != plan->summaries.constEnd()) {
                plan->entries << cached->summary;
                plan->keys->push_back(SearchKeyMap::prepare(c.id, SearchKey::of(cached->summary)));
            }
        }
        return plan;
    });
}

} // namespace kelvory
