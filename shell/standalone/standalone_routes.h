#pragma once

#include "kit/pages.h"
#include "platform/provider_container.h"

#include <QString>

namespace kelvory {

// Registers the standalone vault's home.
void registerStandaloneRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
