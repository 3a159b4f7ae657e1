/*
 * Adapts the two kinds of vault to the one interface an import writes through, and picks the
 * adapter by the stored vault mode. Both adapters first wait until the vault's items are complete,
 * then look at its state and throw vault_not_loaded if it is not open.
 */
#include "exchange/vault_access/import_target.h"
#include "exchange/vault_access/server_import_target.h"
#include "exchange/vault_access/standalone_import_target.h"

#include "platform/app_error.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault_mode.h"

namespace kelvory {

namespace {
AppError notLoaded() {
    return AppError(QStringLiteral("vault_not_loaded"));
}
} // namespace

StandaloneImportTarget::StandaloneImportTarget(std::shared_ptr<StandaloneVaultController> controller)
    : m_controller(std::move(controller)) {}

bool StandaloneImportTarget::isOpen() const {
    return std::holds_alternative<StandaloneVaultLoaded>(m_controller->state());
}

QCoro::Task<QList<VaultItem>> StandaloneImportTarget::existingItems() {
    // The coroutine's own reference keeps the controller alive while suspended, even if this
    // target is destroyed meanwhile; after the co_await only locals are used.
    const auto controller = m_controller;
    co_await controller->loadAllItems();
    // Read after the wait, since the vault may have closed during it. The local copy also has to
    // outlive the pointer that get_if returns into it.
    const StandaloneVaultState state = controller->state();
    const auto* loaded = std::get_if<StandaloneVaultLoaded>(&state);
    if (!loaded) {
        throw notLoaded();
    }
    QList<VaultItem> items;
    items.reserve(loaded->items.size());
    for (const auto& ref : loaded->items) {
        items << *ref;
    }
    co_return items;
}

QCoro::Task<VaultItem> StandaloneImportTarget::createItem(VaultItem item) {
    // The controller drops a save silently when no vault is open; an import must not count
    // such an item as stored.
    if (!isOpen()) {
        throw notLoaded();
    }
    const auto controller = m_controller;
    co_await controller->saveStandaloneItem(item);
    co_return item;
}

ServerImportTarget::ServerImportTarget(std::shared_ptr<VaultNotifier> vault) : m_vault(std::move(vault)) {}

bool ServerImportTarget::isOpen() const {
    return m_vault->currentLoadedState() != nullptr;
}

QCoro::Task<QList<VaultItem>> ServerImportTarget::existingItems() {
    const auto vault = m_vault;
    // Items still being decrypted would be missing from the duplicate check.
    co_await vault->whenDecrypted();
    const auto state = vault->currentLoadedState();
    if (!state) {
        throw notLoaded();
    }
    // Kept in a local so that begin() and end() belong to the same container.
    const auto values = state->items.values();
    co_return QList<VaultItem>(values.begin(), values.end());
}

QCoro::Task<VaultItem> ServerImportTarget::createItem(VaultItem item) {
    const auto vault = m_vault;
    // Waits for the request here, so its failure reaches the caller as an exception from this
    // task.
    co_return co_await vault->createItem(std::move(item));
}

QCoro::Task<std::shared_ptr<ImportTarget>> currentImportTarget(ProviderContainer& container) {
    const auto mode = container.read(vaultModeProvider);
    const std::optional<QString> value = co_await mode->value();
    // An empty optional equals no string, so a mode that was never stored falls through to the
    // server vault.
    if (value == QLatin1String("standalone")) {
        co_return std::make_shared<StandaloneImportTarget>(container.read(StandaloneVaultControllerProvider));
    }
    co_return std::make_shared<ServerImportTarget>(container.read(VaultStateProvider));
}

} // namespace kelvory
