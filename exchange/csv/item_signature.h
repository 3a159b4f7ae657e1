#pragma once

#include "core/vault_item.h"

#include <QString>

namespace kelvory {

// What makes an item a duplicate for the import, compared exactly (case-sensitive, nothing
// trimmed): "l|name|user|first URI", "n|name|", "c|name|number", "i|name|e-mail",
// "s|name|fingerprint". Missing values count as empty.
QString itemSignature(const VaultItem& item);

} // namespace kelvory
