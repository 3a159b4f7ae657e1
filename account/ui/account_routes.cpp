/*
 * Registers one factory per account route, each making a new screen under the parent it is given.
 * The factories run later, whenever a route is opened, so what they capture has to outlive this
 * call.
 */
#include "account/ui/account_routes.h"

#include "account/ui/audit_log_screen.h"
#include "account/ui/devices_screen.h"
#include "account/ui/emergency_access_screen.h"
#include "account/ui/remote_wiped_screen.h"
#include "account/ui/secrets/project_secrets_screen.h"
#include "account/ui/secrets/secrets_manager_shell.h"

namespace kelvory {

void registerAccountRoutes(RouteRegistry& routes, ProviderContainer& container, AccountRouteHooks hooks) {
    // The factories copy this pointer, not the container, which must therefore live as long as
    // routes can be opened.
    ProviderContainer* c = &container;
    routes.add<DevicesRoute>(
        [c](const DevicesRoute&, QWidget* parent) { return new DevicesScreen(*c, parent); });
    routes.add<EmergencyAccessRoute>(
        [c](const EmergencyAccessRoute&, QWidget* parent) { return new EmergencyAccessScreen(*c, parent); });
    routes.add<AuditLogRoute>(
        [c](const AuditLogRoute&, QWidget* parent) { return new AuditLogScreen(*c, parent); });
    routes.add<SecretsManagerRoute>(
        [c](const SecretsManagerRoute&, QWidget* parent) { return new SecretsManagerShell(*c, parent); });
    routes.add<ProjectSecretsRoute>([c](const ProjectSecretsRoute& args, QWidget* parent) {
        // The project is put together from the route's arguments, so opening the page needs no
        // lookup in the project list.
        return new ProjectSecretsScreen(*c, SecretsProject{args.id, args.projectName, args.updatedAt},
                                        parent);
    });
    // Copied out of hooks, which ends with this call.
    routes.add<RemoteWipedRoute>([exitApp = hooks.exitApp](const RemoteWipedRoute&, QWidget* parent) {
        return new RemoteWipedScreen(exitApp, parent);
    });
}

} // namespace kelvory
