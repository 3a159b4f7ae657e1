#pragma once

#include "kit/registries.h"

#include "platform/provider_container.h"

#include <functional>

namespace kelvory {

struct AccountRouteHooks {
    // How the wiped page ends the process; unset: at once, with exit code 0.
    std::function<void()> exitApp;
};

// "DevicesScreen", "EmergencyAccessScreen", "AuditLogScreen", "RemoteWipedScreen", and the
// Secrets Manager's "SecretsManagerShell" and "ProjectSecretsScreen".
void registerAccountRoutes(RouteRegistry& routes, ProviderContainer& container, AccountRouteHooks hooks = {});

} // namespace kelvory
