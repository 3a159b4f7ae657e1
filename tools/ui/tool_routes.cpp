/*
 * Registers a factory for each tool page; a factory builds its screen from the container, which
 * therefore has to stay alive as long as the routes can be opened.
 */
#include "tools/ui/tool_routes.h"

#include "tools/ui/password_health_screen.h"
#include "tools/ui/vault_statistics_screen.h"

namespace kelvory {

void registerToolRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add<PasswordHealthRoute>(
        [c](const PasswordHealthRoute&, QWidget* parent) { return new PasswordHealthScreen(*c, parent); });
    routes.add<VaultStatisticsRoute>(
        [c](const VaultStatisticsRoute&, QWidget* parent) { return new VaultStatisticsScreen(*c, parent); });
}

} // namespace kelvory
