/*
 * Maps the standalone vault's route to its screen; the container and registry are captured by
 * pointer, so both must outlive the registered builder.
 */
#include "shell/standalone/standalone_routes.h"

#include "shell/standalone/standalone_vault_screen.h"

namespace kelvory {

void registerStandaloneRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    const RouteRegistry* r = &routes;
    routes.add<StandaloneVaultRoute>([c, r](const StandaloneVaultRoute&, QWidget* parent) {
        return new StandaloneVaultScreen(*c, *r, parent);
    });
}

} // namespace kelvory
