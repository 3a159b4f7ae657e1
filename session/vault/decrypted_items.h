#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QList>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// The decrypted items of whichever vault is open: in server mode the loaded vault's items
// once the background decryption has finished (never a partial vault), in standalone mode
// all items of the open standalone vault. Absent when no vault is open.
QCoro::Task<std::optional<QList<VaultItem>>> decryptedItemsOrNull(ProviderContainer& container);
// The same, failing with "vault_locked" when no vault is open.
QCoro::Task<QList<VaultItem>> requireDecryptedItems(ProviderContainer& container);

} // namespace kelvory
