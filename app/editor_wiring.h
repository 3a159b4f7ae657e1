#pragma once

#include "kit/registries.h"

#include "platform/provider_container.h"

namespace kelvory {

// Registers the item editor, which the vault home, the item view and the standalone vault open.
void registerItemEditor(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
