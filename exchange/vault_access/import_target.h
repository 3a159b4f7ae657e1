// `ImportTarget` (isOpen, existingItems, createItem) with `StandaloneImportTarget` (loadAllItems,
// saveStandaloneItem; refuses a save into a vault that is not open instead of losing it) and
// `ServerImportTarget` (waits for the background decryption, createItem); `currentImportTarget` by
// the vault mode. The only import code that knows the vault APIs.
#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QList>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// The vault an import writes into. The import code sees only this; the two adapters
// (standalone_import_target.h, server_import_target.h) are
// the only places that know the vault APIs.
class ImportTarget {
public:
    virtual ~ImportTarget() = default;
    // Whether the vault is open and takes new items.
    virtual bool isOpen() const = 0;
    // Every item of the open vault, whole (never a half-loaded or half-decrypted vault).
    // Throws AppError("vault_not_loaded") when the vault is not open.
    virtual QCoro::Task<QList<VaultItem>> existingItems() = 0;
    // Stores one new item (empty id) and gives it as stored. Throws
    // AppError("vault_not_loaded") when the vault closed meanwhile, else the vault's failure.
    virtual QCoro::Task<VaultItem> createItem(VaultItem item) = 0;
};

// The target of the stored vault mode: exactly "standalone" is the standalone vault, every
// other value (also none) the server vault.
QCoro::Task<std::shared_ptr<ImportTarget>> currentImportTarget(ProviderContainer& container);

} // namespace kelvory
