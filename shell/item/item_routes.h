#pragma once

#include "kit/pages.h"
#include "platform/provider_container.h"

#include <QString>

namespace kelvory {

// Registers the item pages of both vault modes.
void registerItemRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
