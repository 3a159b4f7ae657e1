/*
 * Supplies a ToolDialogs whose functions all start out empty.
 */
#include "kit/tool_dialogs.h"

namespace kelvory {

const Provider<ToolDialogs> toolDialogsProvider{
    "toolDialogsProvider", [](ProviderContainer&) { return std::make_shared<ToolDialogs>(); }};

} // namespace kelvory
