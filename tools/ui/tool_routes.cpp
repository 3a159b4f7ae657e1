#include "tools/ui/tool_routes.h"

#include "tools/ui/password_health_screen.h"
#include "tools/ui/vault_statistics_screen.h"

namespace kelvory {

void registerToolRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add(kPasswordHealthRoute,
               [c](const QVariantMap&, QWidget* parent) { return new PasswordHealthScreen(*c, parent); });
    routes.add(kVaultStatisticsRoute,
               [c](const QVariantMap&, QWidget* parent) { return new VaultStatisticsScreen(*c, parent); });
}

} // namespace kelvory
