#include "session/auth/session_hooks.h"

namespace kelvory {

const Provider<SessionHooks> SessionHooksProvider{
    "SessionHooksProvider", [](ProviderContainer&) { return std::make_shared<SessionHooks>(); }};

} // namespace kelvory
