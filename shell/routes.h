#pragma once

#include "kit/registries.h"

#include "platform/provider_container.h"

#include <QString>
#include <QStringList>

namespace kelvory {

// The names of the screens that feature modules register. A route's name is its screen's
// name, so a log line or a placeholder says which screen it stands for.
namespace route {
inline const QString onboarding = QStringLiteral("OnboardingScreen");
inline const QString vaultModeChooser = QStringLiteral("VaultModeChooserScreen");
inline const QString standaloneVault = QStringLiteral("StandaloneVaultScreen");
inline const QString standaloneCreate = QStringLiteral("StandaloneCreateScreen");
inline const QString standaloneUnlock = QStringLiteral("StandaloneUnlockScreen");
inline const QString serverSetup = QStringLiteral("ServerSetupScreen");
inline const QString remoteWiped = QStringLiteral("RemoteWipedScreen");
inline const QString login = QStringLiteral("LoginScreen");
inline const QString lock = QStringLiteral("LockScreen");
// Arguments: "state", a TwoFactorPendingState (offered methods, the preselected one).
inline const QString twoFactor = QStringLiteral("TwoFactorScreen");
// Arguments of both layouts: "searchController", the home's SearchController (a QObject*).
inline const QString vaultWideLayout = QStringLiteral("VaultWideLayout");
inline const QString vaultNarrowLayout = QStringLiteral("VaultNarrowLayout");
inline const QString settings = QStringLiteral("SettingsScreen");
inline const QString privacyInfo = QStringLiteral("PrivacyInfoScreen");
} // namespace route

// Every screen the app shows or pushes: the home's choices and the pages opened from the
// vault, the settings and the tools.
QStringList appScreenRoutes();

// Gives every app screen that no module has registered yet a plain page with its name, so
// that the routing and the navigation reach each of them before the screen itself exists.
void addPlaceholderRoutes(RouteRegistry& routes);

// The routes and settings entries of this process; feature modules fill them at start-up.
extern const Provider<RouteRegistry> routeRegistryProvider;
extern const Provider<SettingsRegistry> settingsRegistryProvider;

} // namespace kelvory
