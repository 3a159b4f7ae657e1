#pragma once

#include "platform/provider_container.h"

namespace kelvory {

// Puts the tools' dialogs behind the kit's ToolDialogs, where the item editor finds them.
void registerToolDialogs(ProviderContainer& container);

} // namespace kelvory
