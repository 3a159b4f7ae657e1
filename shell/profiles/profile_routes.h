#pragma once

#include "kit/registries.h"
#include "platform/provider_container.h"

#include <QString>

class QWidget;

namespace kelvory {

namespace profileRoutes {
inline const QString manager = QStringLiteral("VaultProfilesScreen");
// {"id": the profile to edit; left out for a new profile}.
inline const QString editor = QStringLiteral("VaultProfileEditor");
} // namespace profileRoutes

// Registers the manager and the editor.
void registerProfileRoutes(RouteRegistry& routes, ProviderContainer& container);
// The switcher for the vault home's sidebar and app bar.
QWidget* makeVaultProfileSwitcher(ProviderContainer& container, QWidget* parent);

} // namespace kelvory
