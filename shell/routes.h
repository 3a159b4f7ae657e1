#pragma once

#include "kit/pages.h"

#include "platform/provider_container.h"

#include <QString>
#include <QStringList>

namespace kelvory {

// The names of every screen the app shows or pushes (AppScreenRoutes): the home's choices and the
// pages opened from the vault, the settings and the tools.
QStringList appScreenRoutes();

// Gives every app screen that no module has registered yet a plain page with its name, so
// that the routing and the navigation reach each of them before the screen itself exists.
void addPlaceholderRoutes(RouteRegistry& routes);

// The routes and settings entries of this process; feature modules fill them at start-up.
extern const Provider<RouteRegistry> routeRegistryProvider;
extern const Provider<SettingsRegistry> settingsRegistryProvider;

} // namespace kelvory
