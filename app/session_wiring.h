#pragma once

#include "platform/provider_container.h"

#include <QCoroTask>

#include <memory>

#include <vector>

namespace kelvory {

class DbCrypto;
class SecureStorage;

// The stores' last step before the container: a restore of the standalone vault that a crash
// cut short is completed (nothing has read the vault yet), then the database cipher.
QCoro::Task<std::shared_ptr<DbCrypto>> initStoredData(std::shared_ptr<SecureStorage> storage);

// Everything the start-up wires into the one state container beyond the secure store and the
// database cipher: the platform services (in the order the native program registers them on
// every platform) and what the session layer leaves open to the app.
std::vector<ProviderOverride> appOverrides();

// Fills the route and settings registries: each feature module's screens, then a plain page
// for every screen that does not exist yet.
void registerScreens(ProviderContainer& container);

// The chores started after the first frame, none awaited: the onboarding flag and the vault
// mode start loading before the home routing asks for them, and the app's own temporary
// files (decrypted attachments) are deleted securely, now and again when the app quits; and at
// quit a server session that the standalone vault borrowed ends.
void runStartupTasks(ProviderContainer& container);

} // namespace kelvory
