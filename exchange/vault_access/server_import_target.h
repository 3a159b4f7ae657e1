#pragma once

#include "core/vault_item.h"
#include "exchange/vault_access/import_target.h"

#include <QList>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class VaultNotifier;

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

} // namespace kelvory
