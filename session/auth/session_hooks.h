#pragma once

#include "platform/provider_container.h"

#include <QCoroTask>

#include <QString>

#include <functional>
#include <optional>

namespace kelvory {

// What sign-in and lock hand on to units built beside them: the vault state, the cleaning
// of temporary files, the standalone vault and the remote-wipe gate. The provider wires the
// ones that exist; an empty hook does nothing.
struct SessionHooks {
    std::function<void()> clearVaultOnLock;             // vault state becomes empty
    std::function<QCoro::Task<>()> loadVault;           // sync and show the vault
    std::function<void()> cleanTempDir;                 // started, not awaited
    std::function<QCoro::Task<bool>()> checkRemoteWipe; // RemoteWipeGate.checkOnce
    // The standalone vault, for the idle check.
    std::function<bool()> isStandaloneVaultOpen;
    std::function<void()> lockStandaloneVault;
    // Opens the master-password dialog with the given verifier; gives true after a
    // successful verification, nothing when the user cancels.
    std::function<QCoro::Task<std::optional<bool>>(std::function<QCoro::Task<bool>(QString)> verifier)>
        openMasterPasswordDialog;
};

extern const Provider<SessionHooks> SessionHooksProvider;

} // namespace kelvory
