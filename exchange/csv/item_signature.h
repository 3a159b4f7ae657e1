#pragma once

#include "core/vault_item.h"

#include <QList>
#include <QSet>
#include <QString>

namespace kelvory {

// What makes an item a duplicate for the import, compared exactly (case-sensitive, nothing
// trimmed): "l|name|user|first URI", "n|name|", "c|name|number", "i|name|e-mail",
// "s|name|fingerprint". Missing values count as empty.
QString itemSignature(const VaultItem& item);

// The signatures of the items a vault holds, to which an import adds those it stores.
QSet<QString> itemSignatures(const QList<VaultItem>& items);

} // namespace kelvory
