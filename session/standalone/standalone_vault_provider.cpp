/*
 * Assembles the standalone vault controller from the container's database, key store, clock,
 * timers and credential hooks, and hands it the plaintext holders before returning it.
 */
#include "session/standalone/standalone_vault_controller.h"

#include "platform/clock_providers.h"
#include "session/plaintext_holders.h"

namespace kelvory {

// Built with the lock's list of plaintext holders, which its lock runs.
const Provider<StandaloneVaultController> StandaloneVaultControllerProvider{
    "StandaloneVaultControllerProvider", [](ProviderContainer& c) {
        auto controller = std::make_shared<StandaloneVaultController>(
            c.read(StandaloneVaultDbProvider), c.read(StandaloneKeyStoreProvider), c.read(clockProvider),
            c.read(timerFactoryProvider), c.read(platformCredentialHooksProvider),
            PlatformCredentialCaches::of(c));
        // The constructor takes no holders, so m_holders stays null until this call.
        controller->setPlaintextHolders(c.read(plaintextHoldersProvider));
        return controller;
    }};

} // namespace kelvory
