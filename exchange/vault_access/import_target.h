#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QList>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class StandaloneVaultController;
class VaultNotifier;

// The vault an import writes into. The import code sees only this; the two adapters below
// are the only places that know the vault APIs.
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

// The standalone vault through its controller: all pages are loaded before the items are
// given; an item is stored with saveStandaloneItem (new id, revised now).
class StandaloneImportTarget final : public ImportTarget {
public:
    explicit StandaloneImportTarget(std::shared_ptr<StandaloneVaultController> controller);
    bool isOpen() const override;
    QCoro::Task<QList<VaultItem>> existingItems() override;
    QCoro::Task<VaultItem> createItem(VaultItem item) override;

private:
    std::shared_ptr<StandaloneVaultController> m_controller;
};

// The server vault through its notifier: the items once the background decryption is done;
// one create request per item.
class ServerImportTarget final : public ImportTarget {
public:
    explicit ServerImportTarget(std::shared_ptr<VaultNotifier> vault);
    bool isOpen() const override;
    QCoro::Task<QList<VaultItem>> existingItems() override;
    QCoro::Task<VaultItem> createItem(VaultItem item) override;

private:
    std::shared_ptr<VaultNotifier> m_vault;
};

// The target of the stored vault mode: exactly "standalone" is the standalone vault, every
// other value (also none) the server vault.
QCoro::Task<std::shared_ptr<ImportTarget>> currentImportTarget(ProviderContainer& container);

} // namespace kelvory
