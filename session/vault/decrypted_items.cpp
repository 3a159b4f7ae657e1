/*
 * Gathers the open vault's items into one list, taking them from the source the current mode names
 * and waiting until that source has finished loading. A missing vault travels as an empty
 * optional, which the stricter function turns into an AppError, while an open vault without items
 * gives an empty list.
 */
#include "session/vault/decrypted_items.h"

#include "platform/app_error.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault_mode.h"

namespace kelvory {

QCoro::Task<std::optional<QList<VaultItem>>> decryptedItemsOrNull(ProviderContainer& container) {
    const auto mode = co_await currentVaultMode(container);
    if (mode != QStringLiteral("standalone")) {
        const auto vault = container.read(VaultStateProvider);
        if (!vault->currentLoadedState()) {
            co_return std::nullopt;
        }
        // Export and the health report must never see a vault that is half decrypted.
        co_await vault->whenDecrypted();
        // Read again, since the state checked before the wait may have been replaced or dropped
        // while this coroutine was suspended.
        const auto s = vault->currentLoadedState();
        if (!s) {
            co_return std::nullopt;
        }
        const auto values = s->items.values();
        co_return QList<VaultItem>(values.begin(), values.end());
    }
    const auto controller = container.read(StandaloneVaultControllerProvider);
    co_await controller->loadAllItems();
    const auto loaded = controller->loadedStandaloneState();
    if (!loaded) {
        co_return std::nullopt;
    }
    QList<VaultItem> items;
    items.reserve(loaded->items.size());
    for (const auto& ref : loaded->items) {
        items << *ref;
    }
    co_return items;
}

QCoro::Task<QList<VaultItem>> requireDecryptedItems(ProviderContainer& container) {
    auto items = co_await decryptedItemsOrNull(container);
    if (!items) {
        throw AppError(QStringLiteral("vault_locked"));
    }
    // The dereferenced optional is not moved implicitly, so without std::move the list would be
    // copied.
    co_return std::move(*items);
}

} // namespace kelvory
