#pragma once

#include "kit/pages.h"
#include "platform/provider_container.h"

namespace kelvory {

// The tools' pages the settings screen pushes: the password health and the vault statistics.
void registerToolRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
