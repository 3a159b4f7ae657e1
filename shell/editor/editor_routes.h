#pragma once

#include "kit/pages.h"
#include "platform/provider_container.h"

#include <QString>

namespace kelvory {

// Registers the item editor of both vault modes.
void registerEditorRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
