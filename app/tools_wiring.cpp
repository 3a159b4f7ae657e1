#include "app/tools_wiring.h"

#include "tools/ui/tool_dialogs_fill.h"
#include "tools/ui/tool_routes.h"

namespace kelvory {

void registerToolDialogs(ProviderContainer& container) {
    fillToolDialogs(*container.read(toolDialogsProvider), container);
}

void registerToolScreens(RouteRegistry& routes, ProviderContainer& container) {
    registerToolRoutes(routes, container);
}

} // namespace kelvory
