/*
 * Connects the vault home's two routes to their layouts; each layout created gets a fresh context
 * with the registered hooks and its route's search controller.
 */
#include "shell/vault/vault_routes.h"

#include "shell/vault/vault_layouts.h"
#include "shell/vault/vault_sidebar.h"

namespace kelvory {

const Provider<ItemLaunchActions> itemLaunchActionsProvider{
    "itemLaunchActionsProvider", [](ProviderContainer&) { return std::make_shared<ItemLaunchActions>(); }};

void registerVaultRoutes(RouteRegistry& routes, ProviderContainer& container, VaultRouteHooks hooks) {
    // The factories keep these addresses, not copies, so the container and the registry must
    // outlive the registered routes; the hooks are copied in.
    ProviderContainer* c = &container;
    const RouteRegistry* r = &routes;
    auto contextFor = [c, r, hooks](SearchController* search) {
        return std::make_shared<const VaultHomeContext>(VaultHomeContext{*c, *r, hooks, search});
    };
    routes.add<VaultWideLayoutRoute>([contextFor](const VaultWideLayoutRoute& arguments, QWidget* parent) {
        return new VaultWideLayout(contextFor(arguments.searchController), parent);
    });
    routes.add<VaultNarrowLayoutRoute>(
        [contextFor](const VaultNarrowLayoutRoute& arguments, QWidget* parent) {
            return new VaultNarrowLayout(contextFor(arguments.searchController), parent);
        });
}

} // namespace kelvory
