/*
 * Fills a route registry with one factory per entry route, each returning a new screen over the
 * shared container. Most factories ignore the route they are handed; the sign-in page takes its
 * purpose from it, and the two-step screen takes its data from the session state instead. The only
 * hook used here goes to the introduction screen.
 */
#include "shell/entry/entry_routes.h"

#include "shell/entry/lock_screen.h"
#include "shell/entry/login_screen.h"
#include "shell/entry/onboarding_screen.h"
#include "shell/entry/server_setup_screen.h"
#include "shell/entry/server_sign_in_page.h"
#include "shell/entry/standalone_create_screen.h"
#include "shell/entry/standalone_unlock_screen.h"
#include "shell/entry/two_factor_screen.h"
#include "shell/entry/vault_mode_chooser_screen.h"

#include "session/auth/auth_notifier.h"

namespace kelvory {

void registerEntryRoutes(RouteRegistry& routes, ProviderContainer& container, EntryRouteHooks hooks) {
    // The factories copy this pointer, not the container, so the container has to outlive them.
    ProviderContainer* c = &container;
    routes.add<OnboardingRoute>(
        [c, done = hooks.onboardingCompleted](const OnboardingRoute&, QWidget* parent) {
            return new OnboardingScreen(*c, done, parent);
        });
    routes.add<VaultModeChooserRoute>([c](const VaultModeChooserRoute&, QWidget* parent) {
        return new VaultModeChooserScreen(*c, parent);
    });
    routes.add<ServerSetupRoute>(
        [c](const ServerSetupRoute&, QWidget* parent) { return new ServerSetupScreen(*c, parent); });
    routes.add<LoginRoute>([c](const LoginRoute&, QWidget* parent) { return new LoginScreen(*c, parent); });
    routes.add<TwoFactorRoute>([c](const TwoFactorRoute&, QWidget* parent) {
        TwoFactorPendingState pending;
        // The state is read when the screen is made, not at registration. The pending step is
        // copied out of it, so the screen owns its data whatever the session state becomes later.
        const auto& state = c->read(AuthStateProvider)->state();
        if (state && std::holds_alternative<TwoFactorPendingState>(*state)) {
            pending = std::get<TwoFactorPendingState>(*state);
        } else {
            // With no pending step in the state, the screen still gets one method to show: the
            // authenticator code.
            pending.providers = {TwoFactorProvider::authenticator};
        }
        return new TwoFactorScreen(*c, std::move(pending), parent);
    });
    routes.add<LockRoute>([c](const LockRoute&, QWidget* parent) { return new LockScreen(*c, parent); });
    routes.add<StandaloneCreateRoute>([c](const StandaloneCreateRoute&, QWidget* parent) {
        return new StandaloneCreateScreen(*c, parent);
    });
    routes.add<StandaloneUnlockRoute>([c](const StandaloneUnlockRoute&, QWidget* parent) {
        return new StandaloneUnlockScreen(*c, parent);
    });
    routes.add<ServerSignInRoute>([c](const ServerSignInRoute& route, QWidget* parent) {
        return new ServerSignInPage(*c, route.purpose, parent);
    });
}

} // namespace kelvory
