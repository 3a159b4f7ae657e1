#pragma once

#include "core/vault_item.h"

#include <optional>

namespace kelvory {

// The empty item the editor starts from: no id or name, the type's empty part (none for a
// secure note), revised at the epoch in local time.
VaultItem emptyItemOfType(CipherType type, std::optional<QString> folderId);

} // namespace kelvory
