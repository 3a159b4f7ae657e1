#pragma once

#include "kit/registries.h"
#include "platform/provider_container.h"

#include <QString>

#include <functional>

namespace kelvory {

// The route names of the entry screens (a route is named after its screen) and of the pages
// they open.
namespace entryRoutes {
inline const QString onboarding = QStringLiteral("OnboardingScreen");
inline const QString vaultModeChooser = QStringLiteral("VaultModeChooserScreen");
inline const QString serverSetup = QStringLiteral("ServerSetupScreen");
inline const QString login = QStringLiteral("LoginScreen");
inline const QString twoFactor = QStringLiteral("TwoFactorScreen");
inline const QString lock = QStringLiteral("LockScreen");
inline const QString standaloneCreate = QStringLiteral("StandaloneCreateScreen");
inline const QString standaloneUnlock = QStringLiteral("StandaloneUnlockScreen");
// The server account's sign-in pushed over another page (DialogSessionUi::signInToServer).
inline const QString serverSignIn = QStringLiteral("ServerSignInPage");
// Opened from the login screen's gear.
inline const QString settings = QStringLiteral("SettingsScreen");
} // namespace entryRoutes

struct EntryRouteHooks {
    // Runs once the introduction's flag is stored: the owner of the flag's provider invalidates
    // it, so that the home routing reads it again.
    std::function<void()> onboardingCompleted;
};

// Registers the eight entry screens and the pushed sign-in page. Each factory builds its screen over the
// container; the two-step screen takes the session's pending second step from the container when it is made
// (the routing shows it exactly then).
void registerEntryRoutes(RouteRegistry& routes, ProviderContainer& container, EntryRouteHooks hooks);

} // namespace kelvory
