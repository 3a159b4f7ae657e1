#include "shell/vault/vault_routes.h"

#include "shell/vault/vault_layouts.h"
#include "shell/vault/vault_sidebar.h"

namespace kelvory {

const Provider<ItemLaunchActions> itemLaunchActionsProvider{
    "itemLaunchActionsProvider", [](ProviderContainer&) { return std::make_shared<ItemLaunchActions>(); }};

void registerVaultRoutes(RouteRegistry& routes, ProviderContainer& container, VaultRouteHooks hooks) {
    ProviderContainer* c = &container;
    const RouteRegistry* r = &routes;
    auto contextFor = [c, r, hooks](const QVariantMap& arguments) {
        auto* search = qobject_cast<SearchController*>(
            arguments.value(QStringLiteral("searchController")).value<QObject*>());
        return std::make_shared<const VaultHomeContext>(VaultHomeContext{*c, *r, hooks, search});
    };
    routes.add(vaultRoutes::wideLayout, [contextFor](const QVariantMap& arguments, QWidget* parent) {
        return new VaultWideLayout(contextFor(arguments), parent);
    });
    routes.add(vaultRoutes::narrowLayout, [contextFor](const QVariantMap& arguments, QWidget* parent) {
        return new VaultNarrowLayout(contextFor(arguments), parent);
    });
}

} // namespace kelvory
