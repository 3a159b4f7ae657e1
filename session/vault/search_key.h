#pragma once

#include "core/vault_item.h"
#include "session/vault/persistent_map.h"

#include <QString>
#include <QStringList>

#include <span>

namespace kelvory {

// The texts an entry is found by, folded to lower case once where its summary or item was
// made (on a worker), so a keystroke compares texts instead of converting every one of them.
// A key remembers the texts it was folded from and serves an entry only while the entry
// shows those very texts: after an edit the entry is folded anew on the spot, so a key can be
// stale but never wrong. A summary is found by its name and first URI, an item by its name,
// notes, user name and URIs (the search rule of both vaults).
class SearchKey {
public:
    static SearchKey of(const VaultItemSummary& summary);
    static SearchKey of(const VaultItem& item);

    bool madeFrom(const VaultItemSummary& summary) const;
    bool madeFrom(const VaultItem& item) const;
    // The folded name, when the key was folded from this name.
    const QString* foldedName(const QString& name) const;
    // The texts folded, in the record's order, name first.
    std::span<const QString> folded() const;

private:
    template <typename Record> static SearchKey ofRecord(const Record& record, bool fromItem);
    std::span<const QString> sources() const;

    bool m_fromItem = false;
    QStringList m_texts; // the texts as the record holds them, name first, then each folded
};
using SearchKeyMap = PersistentMap<SearchKey>;

} // namespace kelvory
