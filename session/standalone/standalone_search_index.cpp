/*
 * Keeps the vault's items in a sequence of immutable parts, each pairing its items with their
 * folded texts by position. A change copies the list of part pointers and rebuilds just the part
 * it touches through StandaloneIndexPart::of(), so old and new indexes share the rest. Lookups by
 * id walk the parts one item at a time, and search() walks them in the same order, which makes the
 * order of parts and items the order of the results.
 */
#include "session/standalone/standalone_search_index.h"

#include "session/vault/vault_state.h"

#include <QSet>

namespace kelvory {

namespace {
// A new item joins the first part while that is this small: a run of saves (an import)
// rebuilds a short part each time instead of adding a part per item.
constexpr std::size_t kSmallPart = 64;
} // namespace

StandaloneIndexPartPtr StandaloneIndexPart::of(std::vector<ItemRef> items) {
    auto part = std::make_shared<StandaloneIndexPart>();
    std::vector<SearchKey> keys;
    // The reserve matters: the spans in texts refer to the keys' strings, and a growing vector
    // would move the keys beneath them.
    keys.reserve(items.size());
    std::vector<std::span<const QString>> texts;
    texts.reserve(items.size());
    for (const ItemRef& item : items) {
        texts.push_back(keys.emplace_back(SearchKey::of(*item)).folded());
    }
    // Folded while the keys are still alive. Text i belongs to item i, which is why items keeps
    // the order it came in.
    part->texts = FoldedTexts::of(texts);
    part->items = std::move(items);
    return part;
}

std::size_t StandaloneSearchIndex::size() const {
    std::size_t n = 0;
    for (const auto& p : m_parts) {
        n += p->items.size();
    }
    return n;
}

// A linear scan that stops at the first match. The result is signed so that -1 can mean not found;
// callers test the part number before they use either as an index.
std::pair<qsizetype, qsizetype> StandaloneSearchIndex::place(const QString& id) const {
    for (std::size_t p = 0; p < m_parts.size(); ++p) {
        const auto& items = m_parts[p]->items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]->id == id) {
                return {static_cast<qsizetype>(p), static_cast<qsizetype>(i)};
            }
        }
    }
    return {-1, -1};
}

ItemRef StandaloneSearchIndex::find(const QString& id) const {
    const auto [p, i] = place(id);
    return p < 0 ? nullptr : m_parts[static_cast<std::size_t>(p)]->items[static_cast<std::size_t>(i)];
}

StandaloneSearchIndex
StandaloneSearchIndex::withAppended(const std::vector<StandaloneIndexPartPtr>& parts) const {
    std::vector<StandaloneIndexPartPtr> out = m_parts;
    for (const auto& p : parts) {
        // A run in which no row could be read gives a part without items, which is left out.
        if (!p->items.empty()) {
            out.push_back(p);
        }
    }
    return StandaloneSearchIndex(std::move(out));
}

StandaloneSearchIndex StandaloneSearchIndex::withFirst(ItemRef item) const {
    std::vector<StandaloneIndexPartPtr> out;
    out.reserve(m_parts.size() + 1);
    // A first part of 63 items is rebuilt with 64; the next new item then finds it full and starts
    // a part of its own. The id is not looked up, so the item must not be indexed yet.
    if (!m_parts.empty() && m_parts.front()->items.size() < kSmallPart) {
        std::vector<ItemRef> first;
        first.reserve(m_parts.front()->items.size() + 1);
        first.push_back(std::move(item));
        first.insert(first.end(), m_parts.front()->items.begin(), m_parts.front()->items.end());
        out.push_back(StandaloneIndexPart::of(std::move(first)));
        out.insert(out.end(), m_parts.begin() + 1, m_parts.end());
    } else {
        out.push_back(StandaloneIndexPart::of({std::move(item)}));
        out.insert(out.end(), m_parts.begin(), m_parts.end());
    }
    return StandaloneSearchIndex(std::move(out));
}

StandaloneSearchIndex StandaloneSearchIndex::withReplaced(ItemRef item) const {
    const auto [p, i] = place(item->id);
    if (p < 0) {
        return *this;
    }
    std::vector<StandaloneIndexPartPtr> out = m_parts;
    // The items are copied because other indexes may share this part, and the whole part is folded
    // again so that its texts match the new item.
    std::vector<ItemRef> items = out[static_cast<std::size_t>(p)]->items;
    items[static_cast<std::size_t>(i)] = std::move(item);
    out[static_cast<std::size_t>(p)] = StandaloneIndexPart::of(std::move(items));
    return StandaloneSearchIndex(std::move(out));
}

StandaloneSearchIndex StandaloneSearchIndex::withRemoved(const QString& id) const {
    const auto [p, i] = place(id);
    if (p < 0) {
        return *this;
    }
    std::vector<StandaloneIndexPartPtr> out = m_parts;
    std::vector<ItemRef> items = out[static_cast<std::size_t>(p)]->items;
    items.erase(items.begin() + i);
    // A part that loses its last item is dropped instead of being kept empty.
    if (items.empty()) {
        out.erase(out.begin() + p);
    } else {
        out[static_cast<std::size_t>(p)] = StandaloneIndexPart::of(std::move(items));
    }
    return StandaloneSearchIndex(std::move(out));
}

QList<ItemRef> StandaloneSearchIndex::search(const QString& loweredQuery, const QSet<QString>& foundFolders,
                                             const std::function<bool(const VaultItem&)>& keep) const {
    QList<ItemRef> out;
    std::vector<char> hit;
    for (const auto& part : m_parts) {
        // The buffer is reused from part to part, so its flags are reset and sized to this part
        // before matching.
        hit.assign(part->items.size(), 0);
        part->texts.match(loweredQuery, hit.data());
        for (std::size_t i = 0; i < part->items.size(); ++i) {
            const VaultItem& item = *part->items[i];
            // An item in a found folder counts even when its own texts do not hold the query.
            // keep() is asked only about items found one way or the other.
            const bool found = hit[i] || (item.folderId && foundFolders.contains(*item.folderId));
            if (found && keep(item)) {
                out.push_back(part->items[i]);
            }
        }
    }
    return out;
}

} // namespace kelvory
