#pragma once

#include "session/vault/vault_state.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelvory {

// What a publication is known to change in the item map: `to` is `from` with `keys` set.
// The comparison then takes the keys instead of walking both maps.
struct KnownItemChange {
    const ItemMap& from;
    const ItemMap& to;
    const std::vector<QString>& keys;
};

// What one vault state changed against the one it replaced, as the notifier announces it, so
// that a list model can insert, remove and refresh rows instead of resetting itself. The ids
// are those of the vault's entries (every entry, in trash or not, filtered or not); updated
// covers an entry's summary and its full item (decrypted, edited or dropped). A state that
// fails removes the entries shown and gives its failure's code. Lists and states shared
// between the two are taken as unchanged without a look inside, which keeps a filter or
// selection change cheap at any vault size.
struct VaultStateChanges {
    QStringList removed;
    QStringList added;
    QStringList updated;
    std::optional<double> progress; // the decryption's, when it moved
    bool filter = false;            // search, type, folder, collection, tag or trash view
    bool selection = false;         // the selected item or the set of selected items
    std::optional<bool> busy;       // when the changes under way changed
    std::optional<QString> failure; // the code of an error state
};
VaultStateChanges changesBetween(const VaultState& before, const VaultState& after,
                                 const KnownItemChange* known = nullptr);

} // namespace kelvory
