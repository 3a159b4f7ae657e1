#pragma once

#include "exchange/external/external_connectors.h"
#include "platform/provider_container.h"

namespace kelvory {

// The registry of the live sources, built from each source's connector provider in the order
// KeePass, 1Password, Proton Pass; a source whose connector is not available leaves no entry.
extern const Provider<ExternalConnectors> externalConnectorsProvider;

} // namespace kelvory
