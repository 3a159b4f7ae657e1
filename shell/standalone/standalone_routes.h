#pragma once

#include "kit/registries.h"
#include "platform/provider_container.h"

#include <QString>

namespace kelvory {

namespace standaloneRoutes {
inline const QString vault = QStringLiteral("StandaloneVaultScreen");
// Pages the standalone vault opens, registered by their own modules:
// {"id": item id, "page": true for a page of its own, false inside the detail pane}.
inline const QString item = QStringLiteral("StandaloneItemPage");
// {"standalone": true, and "id" (an item to edit) or "type" (the local number of a new item's
// type)}: the editor saves into the standalone vault.
inline const QString itemEditor = QStringLiteral("ItemEditorScreen");
inline const QString settings = QStringLiteral("SettingsScreen");
} // namespace standaloneRoutes

// Registers the standalone vault's home.
void registerStandaloneRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
