#include "shell/profiles/profile_routes.h"

#include "shell/profiles/vault_profile_editor.h"
#include "shell/profiles/vault_profile_switcher.h"
#include "shell/profiles/vault_profiles_screen.h"

#include "session/vault/vault_profiles_notifier.h"

namespace kelvory {

void registerProfileRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add<VaultProfilesRoute>(
        [c](const VaultProfilesRoute&, QWidget* parent) { return new VaultProfilesScreen(*c, parent); });
    routes.add<VaultProfileEditorRoute>([c](const VaultProfileEditorRoute& args, QWidget* parent) {
        std::optional<VaultProfile> profile;
        const QString id = args.id;
        if (!id.isEmpty()) {
            for (const VaultProfile& p :
                 c->read(VaultProfilesProvider)->value().value_or(VaultProfiles{}).profiles) {
                if (p.id == id) {
                    profile = p;
                }
            }
        }
        return new VaultProfileEditor(*c, std::move(profile), parent);
    });
}

QWidget* makeVaultProfileSwitcher(ProviderContainer& container, QWidget* parent) {
    return new VaultProfileSwitcher(container, parent);
}

} // namespace kelvory
