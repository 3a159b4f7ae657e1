#include "session/vault/vault_state.h"

#include "platform/in_parts.h"
#include "platform/memory_release.h"
#include "session/standalone/standalone_vault_controller.h"

#include <algorithm>
#include <functional>

namespace kelvory {

QString VaultLoadedState::foldedName(const VaultItemSummary& e) const {
    if (const SearchKey* key = searchKeys.find(e.id)) {
        if (const QString* folded = key->foldedName(e.name)) {
            return *folded;
        }
    }
    return e.name.toLower();
}

const QList<VaultItemSummary>& VaultLoadedState::activeEntries() const {
    if (!m_derived.active) {
        // Mostly nothing is in the trash: then the list is the entries themselves, shared.
        if (std::none_of(entries.begin(), entries.end(),
                         [](const auto& e) { return e.deletedDate.has_value(); })) {
            m_derived.active = entries;
            return *m_derived.active;
        }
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

namespace {

// From this many entries on, a large vault's derived lists are made in parts on threads of
// their own.
constexpr std::size_t kPartEntries = 1024;

// The list in the order of `places`, shared when that is its own order.
QList<VaultItemSummary> inOrder(const QList<VaultItemSummary>& list, const std::vector<qsizetype>& places) {
    bool same = true;
    for (std::size_t i = 0; i < places.size() && same; ++i) {
        same = places[i] == static_cast<qsizetype>(i);
    }
    if (same) {
        return list; // in order already: shared
    }
    // The copies made in parts too: each copy of a summary touches every text it holds.
    const auto count = static_cast<std::size_t>(list.size());
    const std::size_t parts = partsFor(count, kPartEntries);
    const std::vector<std::size_t> bounds = partBounds(count, parts);
    QList<VaultItemSummary> sorted;
    sorted.reserve(list.size());
    preferHugePages(sorted.constData(), count * sizeof(VaultItemSummary));
    sorted.resize(list.size());
    VaultItemSummary* out = sorted.data();
    inParts(parts, [&](std::size_t p) {
        for (std::size_t i = bounds[p]; i < bounds[p + 1]; ++i) {
            out[i] = list[places[i]];
        }
    });
    return sorted;
}

// The list by folded name, ties in the list's order.
QList<VaultItemSummary> sortedByFoldedName(const QList<VaultItemSummary>& list,
                                           const std::function<QString(const VaultItemSummary&)>& fold) {
    return inOrder(list, placesByFoldedName(static_cast<std::size_t>(list.size()), [&](std::size_t i) {
                       return fold(list[static_cast<qsizetype>(i)]);
                   }));
}

} // namespace

// Name and place together order the entries totally, so sorting parts on their own and
// merging them gives the same order as one stable sort: at 50,000 entries one thread took
// 60 to 85 ms.
std::vector<qsizetype> placesByFoldedName(std::size_t count,
                                          const std::function<QString(std::size_t)>& fold) {
    using Key = std::pair<QString, qsizetype>;
    std::vector<Key> keys(count);
    const std::size_t parts = partsFor(count, kPartEntries);
    const std::vector<std::size_t> bounds = partBounds(count, parts);
    inParts(parts, [&](std::size_t p) {
        for (std::size_t i = bounds[p]; i < bounds[p + 1]; ++i) {
            keys[i] = {fold(i), static_cast<qsizetype>(i)};
        }
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
                  keys.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]));
    });
    // Neighbouring runs merged until one is left, from one buffer into the other and back:
    // a merge in place takes fresh memory of its own each time.
    if (parts > 1) {
        std::vector<Key> other(count);
        for (std::size_t width = 1; width < parts; width *= 2) {
            std::vector<std::size_t> starts;
            for (std::size_t p = 0; p < parts; p += 2 * width) {
                starts.push_back(p);
            }
            inParts(starts.size(), [&](std::size_t k) {
                const std::size_t p = starts[k];
                const auto at = [&](std::vector<Key>& v, std::size_t part) {
                    return v.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(parts, part)]);
                };
                std::merge(std::make_move_iterator(at(keys, p)), std::make_move_iterator(at(keys, p + width)),
                           std::make_move_iterator(at(keys, p + width)),
                           std::make_move_iterator(at(keys, p + 2 * width)), at(other, p));
            });
            keys.swap(other);
        }
    }
    std::vector<qsizetype> places(count);
    for (std::size_t i = 0; i < count; ++i) {
        places[i] = keys[i].second;
    }
    return places;
}

std::vector<char> VaultLoadedState::SearchIndex::matching(const QString& loweredQuery) const {
    std::vector<char> hit(folderIds.size(), 0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        parts[p].match(loweredQuery, hit.data() + firstEntry[p]);
    }
    return hit;
}

void VaultLoadedState::indexPart(const QList<VaultItemSummary>& sorted, std::size_t from, std::size_t to,
                                 SearchIndex::Part& out,
                                 std::vector<std::optional<QString>>& folderIds) const {
    std::vector<std::span<const QString>> texts(to - from);
    std::vector<SearchKey> made; // keys made here, for entries whose own key is stale
    made.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        const VaultItemSummary& e = sorted[static_cast<qsizetype>(i)];
        const SearchKey* key = searchKeys.find(e.id);
        // The same texts the entry-by-entry search reads: the item's once it is decrypted.
        if (const VaultItem* item = items.find(e.id)) {
            texts[i - from] = key && key->madeFrom(*item) ? key->folded()
                                                          : made.emplace_back(SearchKey::of(*item)).folded();
            folderIds[i] = item->folderId;
        } else {
            texts[i - from] =
                key && key->madeFrom(e) ? key->folded() : made.emplace_back(SearchKey::of(e)).folded();
            folderIds[i] = e.folderId;
        }
    }
    out = FoldedTexts::of(texts);
}

const VaultLoadedState::SearchIndex& VaultLoadedState::searchIndex() const {
    if (!m_derived.index) {
        auto index = std::make_shared<SearchIndex>();
        const QList<VaultItemSummary>& sorted = sortedActive();
        const auto count = static_cast<std::size_t>(sorted.size());
        // In parts at a large vault's size: at 50,000 entries one thread took 120 to 140 ms,
        // mostly in looking up each entry's key and item. The maps and lists read here are
        // immutable; each part writes only its own index and its own places of the folders.
        const std::size_t parts = partsFor(count, kPartEntries);
        index->parts.resize(parts);
        index->folderIds.resize(count);
        index->firstEntry = partBounds(count, parts);
        inParts(parts, [&](std::size_t p) {
            indexPart(sorted, index->firstEntry[p], index->firstEntry[p + 1], index->parts[p],
                      index->folderIds);
        });
        m_derived.index = std::move(index);
    }
    return *m_derived.index;
}

const QSet<QString>& VaultLoadedState::entryIds() const {
    if (!m_derived.entryIds) {
        QSet<QString> ids;
        ids.reserve(entries.size());
        for (const auto& e : entries) {
            ids.insert(e.id);
        }
        m_derived.entryIds = std::move(ids);
    }
    return *m_derived.entryIds;
}

const QStringList& VaultLoadedState::entryIdList() const {
    if (!m_derived.entryIdList) {
        QStringList ids;
        ids.reserve(entries.size());
        for (const auto& e : entries) {
            ids << e.id;
        }
        m_derived.entryIdList = std::move(ids);
    }
    return *m_derived.entryIdList;
}

void VaultLoadedState::presetActiveOrder(std::shared_ptr<const std::vector<qsizetype>> places) const {
    m_derived.activeOrder = std::move(places);
}

const QList<VaultItemSummary>& VaultLoadedState::sortedActive() const {
    if (!m_derived.sortedActive) {
        const QList<VaultItemSummary>& active = activeEntries();
        const auto& order = m_derived.activeOrder;
        if (order && active.isSharedWith(entries) &&
            order->size() == static_cast<std::size_t>(entries.size())) {
            m_derived.sortedActive = inOrder(active, *order);
        } else {
            m_derived.sortedActive =
                sortedByFoldedName(active, [this](const VaultItemSummary& e) { return foldedName(e); });
        }
        m_derived.activeOrder.reset();
    }
    return *m_derived.sortedActive;
}

const QList<VaultItemSummary>& VaultLoadedState::sortedTrash() const {
    if (!m_derived.sortedTrash) {
        m_derived.sortedTrash =
            sortedByFoldedName(trashEntries(), [this](const VaultItemSummary& e) { return foldedName(e); });
    }
    return *m_derived.sortedTrash;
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
    const QString query = searchQuery.toLower();
    // The source is in the shown order already (a narrowing search starts from the last
    // result, which was), and a filter keeps it: no sort here.
    const QList<VaultItemSummary>& source =
        m_derived.searchWithin ? *m_derived.searchWithin : (showTrash ? sortedTrash() : sortedActive());
    std::vector<const VaultItemSummary*> hits;
    hits.reserve(static_cast<std::size_t>(source.size()));
    if (!showTrash && !query.isEmpty()) {
        // The whole sorted list through its index: as fast as narrowing the last result, and
        // the same entries, in the same order.
        const SearchIndex& index = searchIndex();
        const QList<VaultItemSummary>& sorted = sortedActive();
        QHash<QString, QString> folderNames; // in lower case; a repeated id: the last one counts
        for (const auto& f : folders) {
            folderNames.insert(f.id, f.name.toLower());
        }
        const std::vector<char> found = index.matching(query);
        QSet<QString> foundFolders;
        for (auto it = folderNames.constBegin(); it != folderNames.constEnd(); ++it) {
            if (it->contains(query)) {
                foundFolders.insert(it.key());
            }
        }
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            const VaultItemSummary& e = sorted[i];
            if (activeProfile && !activeProfile->admits(e.folderId, e.organizationId)) {
                continue;
            }
            const auto& folderId = index.folderIds[static_cast<std::size_t>(i)];
            if (found[static_cast<std::size_t>(i)] || (folderId && foundFolders.contains(*folderId))) {
                hits.push_back(&e);
            }
        }
        if (hits.size() == static_cast<std::size_t>(sorted.size())) {
            m_derived.filtered = sorted;
            return *m_derived.filtered;
        }
    } else if (showTrash) {
        for (const auto& e : source) {
            if (query.isEmpty()) {
                hits.push_back(&e);
                continue;
            }
            const SearchKey* key = searchKeys.find(e.id);
            const QString* folded = key ? key->foldedName(e.name) : nullptr;
            if (folded ? folded->contains(query) : textMatchesQuery(e.name, query)) {
                hits.push_back(&e);
            }
        }
    } else {
        for (const auto& e : source) {
            if (activeProfile && !activeProfile->admits(e.folderId, e.organizationId)) {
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
            hits.push_back(&e);
        }
    }
    if (hits.size() == static_cast<std::size_t>(source.size())) {
        m_derived.filtered = source; // nothing left out: the same list, shared
        return *m_derived.filtered;
    }
    QList<VaultItemSummary> out;
    out.reserve(static_cast<qsizetype>(hits.size()));
    for (const VaultItemSummary* e : hits) {
        out << *e;
    }
    m_derived.filtered = std::move(out);
    return *m_derived.filtered;
}

void VaultLoadedState::deriveLists() const {
    (void)activeEntries();
    (void)trashEntries();
    // The ids and the tags need none of the sorted lists: a large vault's are made beside
    // them.
    const bool large = static_cast<std::size_t>(entries.size()) >= kPartEntries;
    inParts(large ? 2 : 1, [this, large](std::size_t part) {
        if (part == 1) {
            (void)entryIds();
            (void)entryIdList();
            (void)allTags();
            return;
        }
        (void)sortedActive();
        (void)sortedTrash();
        (void)searchIndex();
        if (!large) {
            (void)entryIds();
            (void)entryIdList();
            (void)allTags();
        }
    });
    (void)filteredEntries();
}

} // namespace kelvory
