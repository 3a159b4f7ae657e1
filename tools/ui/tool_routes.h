#pragma once

#include "platform/provider_container.h"
#include "shell/kit/registries.h"

namespace kelvory {

// The tools' pages the settings screen pushes: the password health and the vault statistics.
void registerToolRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
