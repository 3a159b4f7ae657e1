#include "app/session_wiring.h"

#include "shell/entry/entry_routes.h"
#include "shell/entry/master_password_dialog.h"
#include "shell/item/item_routes.h"
#include "shell/kit/navigator.h"
#include "shell/routes.h"
#include "shell/settings_state.h"

#include "core/secure_file_deleter.h"
#include "platform/async.h"
#include "platform/clipboard.h"
#include "platform/qt_clipboard/qt_clipboard.h"
#include "session/auth/session_hooks.h"
#include "session/vault_mode.h"

#include <QApplication>

namespace kelvory {

std::vector<ProviderOverride> appOverrides() {
    std::vector<ProviderOverride> overrides;
    // Platform services, in the native program's order: service discovery, secure storage,
    // local authentication, passkeys, screen information, system tray, URL launcher, window
    // management. Discovery (Avahi) and local authentication are the platform layer's own
    // defaults; the secure store comes with the start-up's own overrides; passkeys, screens
    // and the window are Qt's or absent on this platform. The clipboard is Qt's.
    overrides.push_back(
        ProviderOverride::withValue<Clipboard>(platformClipboardProvider, std::make_shared<QtClipboard>()));
    // SessionHooks: the session layer wires the vault's hooks itself (when the vault state is
    // made) and the standalone vault's; the master-password dialog and the remote-wipe check
    // join here when their screens and service exist.
    return overrides;
}

void registerScreens(ProviderContainer& container) {
    auto& routes = *container.read(routeRegistryProvider);
    // The introduction stores its flag itself; the routing reads it again once it is invalid.
    registerEntryRoutes(routes, container, {.onboardingCompleted = [&container] {
                            container.invalidate(onboardingDoneProvider);
                        }});
    registerItemRoutes(routes, container);
    addPlaceholderRoutes(routes);
    // The re-prompt asks over the main window's navigator, looked up when it asks: the window
    // is built after the container.
    container.read(SessionHooksProvider)->openMasterPasswordDialog =
        masterPasswordDialogHook([]() -> Navigator* {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* navigator = window->findChild<Navigator*>()) {
                    return navigator;
                }
            }
            return nullptr;
        });
}

void runStartupTasks(ProviderContainer& container) {
    container.read(onboardingDoneProvider);
    container.read(vaultModeProvider);
    fireAndForget(SecureFileDeleter::cleanTempDir(), QStringLiteral("SecureFileDeleter"));
}

} // namespace kelvory
