/*
 * Registers factories that build each page on request; the settings factory keeps a pointer to the
 * container, which must therefore outlive every use of that route.
 */
#include "shell/settings/settings_routes.h"

#include "shell/settings/privacy_info_screen.h"
#include "shell/settings/settings_screen.h"

#include "shell/routes.h"

namespace kelvory {

void registerSettingsRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add<SettingsRoute>(
        [c](const SettingsRoute&, QWidget* parent) { return new SettingsScreen(*c, parent); });
    routes.add<PrivacyInfoRoute>(
        [](const PrivacyInfoRoute&, QWidget* parent) { return new PrivacyInfoScreen(parent); });
}

} // namespace kelvory
