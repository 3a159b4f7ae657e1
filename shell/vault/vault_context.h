#pragma once

#include "shell/vault/vault_routes.h"

#include "kit/search_controller.h"

#include "platform/provider_container.h"

#include <QPointer>

namespace kelvory {

class VaultNotifier;

// What every piece of the vault home shares: the container, the routes it opens pages from,
// the settings hooks and the home's search controller.
struct VaultHomeContext {
    ProviderContainer& container;
    const RouteRegistry& routes;
    VaultRouteHooks hooks;
    QPointer<SearchController> search;

    std::shared_ptr<VaultNotifier> vault() const;
    bool compactView() const { return hooks.compactView && hooks.compactView(); }
};

} // namespace kelvory
