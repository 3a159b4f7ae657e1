#pragma once

#include "kit/tool_dialogs.h"

namespace kelvory {

// Fills every member of dialogs with the tools' own dialogs. The container has to outlive
// them: the generator dialog takes the app's clipboard service and timers from it.
void fillToolDialogs(ToolDialogs& dialogs, ProviderContainer& container);

} // namespace kelvory
