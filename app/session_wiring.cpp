#include "app/session_wiring.h"
#include "app/editor_wiring.h"
#include "app/tools_wiring.h"
#include "app/vault_wiring.h"

#include "exchange/ui/exchange_routes.h"
#include "exchange/ui/file_dialogs.h"

#include "shell/entry/entry_routes.h"
#include "shell/entry/master_password_dialog.h"
#include "shell/item/item_routes.h"
#include "shell/kit/navigator.h"
#include "shell/routes.h"
#include "shell/settings/settings_routes.h"
#include "shell/settings_state.h"

#include "core/secure_file_deleter.h"
#include "platform/async.h"
#include "platform/clipboard.h"
#include "platform/qt_clipboard/qt_clipboard.h"
#include "session/auth/session_ui.h"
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
    // The vault state and the repository follow the session's events themselves. The session
    // asks for the master password over the main window's navigator, looked up when it asks:
    // the window is built after the container. The remote-wipe check joins here when its
    // service exists.
    overrides.push_back(ProviderOverride::withValue<SessionUi>(
        SessionUiProvider, std::make_shared<DialogSessionUi>([]() -> Navigator* {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* navigator = window->findChild<Navigator*>()) {
                    return navigator;
                }
            }
            return nullptr;
        })));
    // The import's open dialog and the export's save dialog are the toolkit's.
    for (ProviderOverride& dialog : fileDialogOverrides()) {
        overrides.push_back(std::move(dialog));
    }
    return overrides;
}

void registerScreens(ProviderContainer& container) {
    auto& routes = *container.read(routeRegistryProvider);
    // The introduction stores its flag itself; the routing reads it again once it is invalid.
    registerEntryRoutes(routes, container, {.onboardingCompleted = [&container] {
                            container.invalidate(onboardingDoneProvider);
                        }});
    registerVaultHome(routes, container);
    registerToolDialogs(container);
    registerSettingsRoutes(routes, container);
    registerItemRoutes(routes, container);
    registerExchangeRoutes(routes, container);
    registerItemEditor(routes, container);
    addPlaceholderRoutes(routes);
}

void runStartupTasks(ProviderContainer& container) {
    container.read(onboardingDoneProvider);
    container.read(vaultModeProvider);
    fireAndForget(SecureFileDeleter::cleanTempDir(), QStringLiteral("SecureFileDeleter"));
}

} // namespace kelvory
