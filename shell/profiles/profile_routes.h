#pragma once

#include "kit/pages.h"
#include "platform/provider_container.h"

#include <QString>

class QWidget;

namespace kelvory {

// Registers the manager and the editor.
void registerProfileRoutes(RouteRegistry& routes, ProviderContainer& container);
// The switcher for the vault home's sidebar and app bar.
QWidget* makeVaultProfileSwitcher(ProviderContainer& container, QWidget* parent);

} // namespace kelvory
