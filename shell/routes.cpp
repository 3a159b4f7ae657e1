#include "shell/routes.h"
#include "account/ui/secrets/project_secrets_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kelvory {

QStringList appScreenRoutes() {
    return {route::onboarding,
            route::vaultModeChooser,
            route::standaloneVault,
            route::standaloneCreate,
            route::standaloneUnlock,
            route::serverSetup,
            route::remoteWiped,
            route::login,
            route::lock,
            route::twoFactor,
            route::vaultWideLayout,
            route::vaultNarrowLayout,
            route::settings,
            QStringLiteral("ItemDetailPage"),
            QStringLiteral("ItemEditorScreen"),
            QStringLiteral("StandaloneItemPage"),
            QStringLiteral("VaultProfilesScreen"),
            QStringLiteral("VaultStatisticsScreen"),
            QStringLiteral("PasswordHealthScreen"),
            QStringLiteral("PrivacyInfoScreen"),
            QStringLiteral("CsvImportScreen"),
            QStringLiteral("ExternalImportScreen"),
            QStringLiteral("BackupHubScreen"),
            QStringLiteral("CloudBackupScreen"),
            QStringLiteral("DevicesScreen"),
            QStringLiteral("EmergencyAccessScreen"),
            QStringLiteral("AuditLogScreen"),
            QStringLiteral("ProjectSecretsScreen"),
            QStringLiteral("SecretsManagerShell")};
}

void addPlaceholderRoutes(RouteRegistry& routes) {
    for (const QString& name : appScreenRoutes()) {
        if (routes.contains(name)) {
            continue;
        }
        routes.add(name, [name](const QVariantMap&, QWidget* parent) -> QWidget* {
            auto* page = new QWidget(parent);
            page->setObjectName(name);
            page->setAccessibleName(name);
            auto* label = new QLabel(name, page);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            auto* layout = new QVBoxLayout(page);
            layout->addWidget(label);
            return page;
        });
    }
}

const Provider<RouteRegistry> routeRegistryProvider{
    "routeRegistryProvider", [](ProviderContainer&) { return std::make_shared<RouteRegistry>(); }};
const Provider<SettingsRegistry> settingsRegistryProvider{
    "settingsRegistryProvider", [](ProviderContainer&) { return std::make_shared<SettingsRegistry>(); }};

} // namespace kelvory
