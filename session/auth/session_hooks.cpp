#include "session/auth/session_hooks.h"

#include "core/secure_file_deleter.h"
#include "platform/async.h"
#include "session/standalone/standalone_vault_controller.h"

namespace kelvory {

// The units that exist so far are wired here; the vault state and the remote-wipe gate fill
// their hooks when they join.
const Provider<SessionHooks> SessionHooksProvider{
    "SessionHooksProvider", [](ProviderContainer& c) {
        auto hooks = std::make_shared<SessionHooks>();
        hooks->cleanTempDir = [] {
            fireAndForget(SecureFileDeleter::cleanTempDir(), QStringLiteral("SecureFileDeleter"));
        };
        hooks->isStandaloneVaultOpen = [&c] {
            return c.read(StandaloneVaultControllerProvider)->loadedStandaloneState().has_value();
        };
        hooks->lockStandaloneVault = [&c] {
            c.read(StandaloneVaultControllerProvider)->lockStandaloneVault();
        };
        return hooks;
    }};

} // namespace kelvory
