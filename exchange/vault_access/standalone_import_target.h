#pragma once

#include "core/vault_item.h"
#include "exchange/vault_access/import_target.h"

#include <QList>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class StandaloneVaultController;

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

} // namespace kelvory
