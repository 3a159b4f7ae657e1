// `itemSignature` (the duplicate key), `itemSignatures`, and `HeldItems`: the "already there"
// rule of the imports and of the move of the standalone vault to a server, an item judged by its
// content against those a vault holds.
#pragma once

#include "core/vault_item.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace kelvory {

// What makes an item a duplicate for the import, compared exactly (case-sensitive, nothing
// trimmed): "l|name|user|first URI", "n|name|", "c|name|number", "i|name|e-mail",
// "s|name|fingerprint". Missing values count as empty.
QString itemSignature(const VaultItem& item);

// The signatures of the items a vault holds, to which an import adds those it stores.
QSet<QString> itemSignatures(const QList<VaultItem>& items);

// The items of a vault by their signature, each compared whole with a new one: a duplicate is
// an item equal in everything a source gives (name, notes, custom fields, and the login, card,
// identity and SSH key parts whole: user name, password, TOTP, every URI), so a changed password,
// another note or another field counts as new, never dropped for sharing a name. The folder, favourite and
// re-prompt are the vault's arrangement: no source sets them, and an item starred since is still the same
// one.
class HeldItems {
public:
    HeldItems() = default;
    explicit HeldItems(const QList<VaultItem>& items);

    bool holds(const VaultItem& copy) const;
    void add(const VaultItem& item);
    // Takes one held item of the same content out and gives it, so that each held item stands
    // for one copy only (two equal items of a source need two held ones); none when none is
    // left.
    std::optional<VaultItem> take(const VaultItem& copy);

private:
    QHash<QString, QList<VaultItem>> m_bySignature;
};

} // namespace kelvory
