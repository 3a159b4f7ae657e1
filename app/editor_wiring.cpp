#include "app/editor_wiring.h"

#include "shell/editor/editor_routes.h"

namespace kelvory {

void registerItemEditor(RouteRegistry& routes, ProviderContainer& container) {
    // The generators it opens come through the tool dialogs the tools module fills; the vault
    // it writes to is chosen per opening from the route's arguments.
    registerEditorRoutes(routes, container);
}

} // namespace kelvory
