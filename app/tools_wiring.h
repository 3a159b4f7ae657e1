// Each feature's routes, dialogs, settings entries and hooks: `registerToolDialogs`,
// `registerToolScreens`, `accountOverrides`, `registerAccountScreens`, `runAccountStartupTasks`,
// `registerVaultHome`, `registerItemEditor`.
#pragma once

#include "kit/registries.h"
#include "platform/provider_container.h"

namespace kelvory {

// Puts the tools' dialogs behind the kit's ToolDialogs, where the item editor finds them.
void registerToolDialogs(ProviderContainer& container);
// The tools' own pages: password health and vault statistics.
void registerToolScreens(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
