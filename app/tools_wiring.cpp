#include "app/tools_wiring.h"

#include "tools/ui/tool_dialogs_fill.h"

namespace kelvory {

void registerToolDialogs(ProviderContainer& container) {
    fillToolDialogs(*container.read(toolDialogsProvider), container);
}

} // namespace kelvory
