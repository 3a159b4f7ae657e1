#pragma once

#include "kit/registries.h"

#include "platform/provider_container.h"

#include <vector>

namespace kelvory {

// The remote-wipe check behind the session's RemoteWipeGateProvider.
std::vector<ProviderOverride> accountOverrides();

// The devices, emergency access, event log and remote-wiped pages, the alias generator behind
// the editors' hook, and the alias and passkey entries of the settings.
void registerAccountScreens(RouteRegistry& routes, ProviderContainer& container);

// The remote-wipe check after the first frame; a wipe that ran shows the wiped page.
void runAccountStartupTasks(ProviderContainer& container);

} // namespace kelvory
