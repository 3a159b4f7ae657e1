#include "app/vault_wiring.h"

#include "shell/compact_view_notifier.h"
#include "shell/profiles/profile_routes.h"
#include "shell/vault/vault_routes.h"

#include "platform/run_for.h"

namespace kelvory {

void registerVaultHome(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    VaultRouteHooks hooks;
    hooks.compactView = [c] { return c->read(compactViewProvider)->value().value_or(false); };
    hooks.toggleCompactView = [c] {
        const auto compact = c->read(compactViewProvider);
        runFor(compact.get(), compact->toggle(), QStringLiteral("VaultHome"));
    };
    hooks.watchCompactView = [c](QObject* context, std::function<void()> onChange) {
        QObject::connect(c->read(compactViewProvider).get(), &CompactViewNotifier::changed, context,
                         std::move(onChange));
    };
    hooks.profileSwitcher = [c](QWidget* parent) { return makeVaultProfileSwitcher(*c, parent); };
    registerVaultRoutes(routes, container, std::move(hooks));
    registerProfileRoutes(routes, container);
}

} // namespace kelvory
