#pragma once

#include "kit/pages.h"

#include "platform/provider_container.h"

#include <functional>

namespace kelvory {

struct AccountRouteHooks {
    // How the wiped page ends the process; unset: at once, with exit code 0.
    std::function<void()> exitApp;
};

// The devices, emergency access, audit log and remote-wipe screens, and the Secrets Manager's
// shell and project page.
void registerAccountRoutes(RouteRegistry& routes, ProviderContainer& container, AccountRouteHooks hooks = {});

} // namespace kelvory
