// The item view's `DesktopItemViewPlatform` over the flows, the vault list's `ItemLaunchActions`,
// the remote-apps card, and the native autofill side started with the start-up chores.
#pragma once

#include "platform/provider_container.h"

#include <vector>

namespace kelvory {

// The item view's launching and filling through the tools' flows.
ProviderOverride itemViewPlatformOverride();

// The vault list's open-URL and quick-fill actions and the remote-apps settings card.
void registerLaunchActions(ProviderContainer& container);

// The native side of the autofill channel, following other programs' windows from now on.
void startNativeAutofill(ProviderContainer& container);

} // namespace kelvory
