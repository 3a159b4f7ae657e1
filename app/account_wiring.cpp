#include "app/account_wiring.h"

#include "account/ui/account_routes.h"
#include "account/ui/alias_generator_sheet.h"
#include "account/ui/alias_settings_section.h"
#include "account/ui/passkeys_tile.h"

#include "kit/tool_dialogs.h"
#include "shell/routes.h"

#include "account/remote_wipe.h"
#include "platform/run_for.h"
#include "session/auth/auth_notifier.h"

#include <QCoreApplication>

namespace kelvory {

std::vector<ProviderOverride> accountOverrides() {
    std::vector<ProviderOverride> overrides;
    overrides.push_back(
        ProviderOverride::withFactory<RemoteWipeGate>(RemoteWipeGateProvider, [](ProviderContainer& c) {
            return std::make_shared<AccountRemoteWipeGate>(c);
        }));
    return overrides;
}

void registerAccountScreens(RouteRegistry& routes, ProviderContainer& container) {
    registerAccountRoutes(routes, container);
    fillAliasDialogs(*container.read(toolDialogsProvider), container);
    registerAliasSettings(*container.read(settingsRegistryProvider), container);
    registerPasskeysSettings(*container.read(settingsRegistryProvider), container);
}

namespace {
QCoro::Task<> checkForRemoteWipe(ProviderContainer& container) {
    const auto gate = container.read(RemoteWipeGateProvider);
    const bool wiped = co_await gate->checkOnce();
    // Nothing is left to show but the wiped page: the keys and the stored session are gone.
    if (wiped) {
        container.read(AuthStateProvider)->markDeviceWiped();
    }
}
} // namespace

void runAccountStartupTasks(ProviderContainer& container) {
    runFor(QCoreApplication::instance(), checkForRemoteWipe(container), QStringLiteral("RemoteWipeGate"));
}

} // namespace kelvory
