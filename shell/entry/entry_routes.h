#pragma once

#include "kit/pages.h"
#include "platform/provider_container.h"

#include <QString>

#include <functional>

namespace kelvory {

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
