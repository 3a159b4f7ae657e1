#pragma once

#include "shell/kit/registries.h"

#include "platform/provider_container.h"

namespace kelvory {

// The import and export pages this module owns: the CSV import, pushed by the settings page.
void registerExchangeRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
