#include "account/ui/account_routes.h"

#include "account/ui/audit_log_screen.h"
#include "account/ui/devices_screen.h"
#include "account/ui/emergency_access_screen.h"
#include "account/ui/remote_wiped_screen.h"
#include "account/ui/secrets/project_secrets_screen.h"
#include "account/ui/secrets/secrets_manager_shell.h"

namespace kelvory {

void registerAccountRoutes(RouteRegistry& routes, ProviderContainer& container, AccountRouteHooks hooks) {
    ProviderContainer* c = &container;
    routes.add(QStringLiteral("DevicesScreen"),
               [c](const QVariantMap&, QWidget* parent) { return new DevicesScreen(*c, parent); });
    routes.add(QStringLiteral("EmergencyAccessScreen"),
               [c](const QVariantMap&, QWidget* parent) { return new EmergencyAccessScreen(*c, parent); });
    routes.add(QStringLiteral("AuditLogScreen"),
               [c](const QVariantMap&, QWidget* parent) { return new AuditLogScreen(*c, parent); });
    routes.add(QStringLiteral("SecretsManagerShell"),
               [c](const QVariantMap&, QWidget* parent) { return new SecretsManagerShell(*c, parent); });
    // A project's secrets: {"id", "name", "updatedAt" (ISO-8601, optional)}.
    routes.add(QStringLiteral("ProjectSecretsScreen"), [c](const QVariantMap& args, QWidget* parent) {
        SecretsProject project{args.value(QStringLiteral("id")).toString(),
                               args.value(QStringLiteral("name")).toString(),
                               DateTime::parseIso8601(args.value(QStringLiteral("updatedAt")).toString())
                                   .value_or(DateTime::fromMicrosSinceEpoch(0, true))};
        return new ProjectSecretsScreen(*c, project, parent);
    });
    routes.add(QStringLiteral("RemoteWipedScreen"),
               [exitApp = hooks.exitApp](const QVariantMap&, QWidget* parent) {
                   return new RemoteWipedScreen(exitApp, parent);
               });
}

} // namespace kelvory
