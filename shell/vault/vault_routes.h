#pragma once

#include "core/vault_item.h"
#include "kit/pages.h"
#include "platform/provider_container.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace kelvory {

// What the vault home needs of the app's settings, which live above it.
struct VaultRouteHooks {
    // The "compact view" setting (no value yet counts as off), its toggle, and a watch that
    // runs onChange in context's lifetime whenever it changes.
    std::function<bool()> compactView;
    std::function<void()> toggleCompactView;
    std::function<void(QObject* context, std::function<void()> onChange)> watchCompactView;
    // The vault profile switcher of the sidebar and the narrow app bar (unset: none shown).
    std::function<QWidget*(QWidget* parent)> profileSwitcher;
};

// Where a row's open-URL and quick-fill buttons hand the item once the re-prompt gate let them
// through; context is the list, over whose window outcomes are shown. Launching and filling
// belong to the tools; an unset action does nothing.
struct ItemLaunchActions {
    std::function<void(QWidget* context, const QString& uri, const std::optional<ItemLogin>& login)>
        openUriAndAutofill;
    std::function<void(QWidget* context, const VaultItem& item)> autofillItem;
};
extern const Provider<ItemLaunchActions> itemLaunchActionsProvider;

// Registers both layouts of the vault home.
void registerVaultRoutes(RouteRegistry& routes, ProviderContainer& container, VaultRouteHooks hooks);

} // namespace kelvory
