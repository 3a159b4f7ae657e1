#pragma once

#include "kit/registries.h"
#include "platform/provider_container.h"

#include <QString>

namespace kelvory {

namespace itemRoutes {
// {"id": item id, "page": true when pushed as a page of its own (a bar with a back button)}.
inline const QString itemDetail = QStringLiteral("ItemDetailPage");
// {"id": item id, "page": false when embedded in the standalone vault's detail pane}.
inline const QString standaloneItem = QStringLiteral("StandaloneItemPage");
} // namespace itemRoutes

// Registers the item pages of both vault modes.
void registerItemRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
