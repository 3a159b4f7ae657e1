/*
 * Builds an ItemEditorPage for each ItemEditorRoute; the factory keeps the container's address, so
 * the container must outlive the registered route.
 */
#include "shell/editor/editor_routes.h"

#include "shell/editor/item_editor_page.h"

namespace kelvory {

void registerEditorRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add<ItemEditorRoute>(
        [c](const ItemEditorRoute& args, QWidget* parent) { return new ItemEditorPage(*c, args, parent); });
}

} // namespace kelvory
