#pragma once

#include "kit/registries.h"
#include "platform/provider_container.h"

#include <QString>

namespace kelvory {

namespace editorRoutes {
// Arguments: "id", the item to edit (absent or empty for a new item); for a new item "type"
// (int, CipherType's order) and "folderId" (text) when it starts in a folder; "standalone"
// (bool) when the item belongs to the standalone vault rather than the server vault.
inline const QString itemEditor = QStringLiteral("ItemEditorScreen");
} // namespace editorRoutes

// Registers the item editor of both vault modes.
void registerEditorRoutes(RouteRegistry& routes, ProviderContainer& container);

} // namespace kelvory
