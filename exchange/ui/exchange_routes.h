#pragma once

#include "kit/pages.h"

#include "platform/provider_container.h"

namespace kelvory {

// The import and export pages this module owns: the CSV import, pushed by the settings page.
void registerExchangeRoutes(RouteRegistry& routes, ProviderContainer& container);
// The module's sections of the settings page: the standalone vault's backup and data hub.
void registerExchangeSettings(SettingsRegistry& settings, ProviderContainer& container);

} // namespace kelvory
