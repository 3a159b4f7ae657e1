#pragma once

#include "kit/pages.h"

#include "platform/provider_container.h"

namespace kelvory {

// Registers the settings page and the privacy page it opens.
void registerSettingsRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
