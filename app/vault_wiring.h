#pragma once

#include "kit/registries.h"

#include "platform/provider_container.h"

namespace kelvory {

// Registers the vault home's layouts with the settings they read from the shell, its profile
// switcher, and the profiles' manager and editor.
void registerVaultHome(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
