#pragma once

#include "core/vault_item.h"
#include "session/vault/folded_texts.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kelvory {

using ItemRef = std::shared_ptr<const VaultItem>;

// A run of the standalone vault's items in list order with their search texts folded back to
// back (name, notes, login user name, URIs: the search rule of both vaults). Made on a worker
// as a run of rows is decrypted, and never changed once made.
struct StandaloneIndexPart {
    std::vector<ItemRef> items;
    FoldedTexts texts;
    static std::shared_ptr<const StandaloneIndexPart> of(std::vector<ItemRef> items);
};
using StandaloneIndexPartPtr = std::shared_ptr<const StandaloneIndexPart>;

// Every item of the open standalone vault that the search can find, in the list's order (new
// items first, then the rows newest first), so a keystroke searches memory instead of reading
// and decrypting the database. Immutable: a change gives a new index that shares the parts it
// did not touch, so a state holding the old one stays as it was.
class StandaloneSearchIndex {
public:
    StandaloneSearchIndex() = default;
    explicit StandaloneSearchIndex(std::vector<StandaloneIndexPartPtr> parts) : m_parts(std::move(parts)) {}

    std::size_t size() const;
    const std::vector<StandaloneIndexPartPtr>& parts() const { return m_parts; }
    // The indexed item of an id, null when none is.
    ItemRef find(const QString& id) const;

    StandaloneSearchIndex withAppended(const std::vector<StandaloneIndexPartPtr>& parts) const;
    // A new item, or one that was not indexed, goes first.
    StandaloneSearchIndex withFirst(ItemRef item) const;
    // The item of the same id replaced in its place; unchanged when none is indexed.
    StandaloneSearchIndex withReplaced(ItemRef item) const;
    StandaloneSearchIndex withRemoved(const QString& id) const;

    // The items in order whose texts hold the query (lower-cased, not empty) or whose folder
    // is among foundFolders, that keep() lets through.
    QList<ItemRef> search(const QString& loweredQuery, const QSet<QString>& foundFolders,
                          const std::function<bool(const VaultItem&)>& keep) const;

private:
    // The part and place of an id, or {-1, -1}.
    std::pair<qsizetype, qsizetype> place(const QString& id) const;
    std::vector<StandaloneIndexPartPtr> m_parts;
};

} // namespace kelvory
