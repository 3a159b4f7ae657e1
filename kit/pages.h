#pragma once

#include "kit/registries.h"

#include "core/vault_item.h"
#include "platform/date_time.h"

#include <QString>

class QObject;

#include <optional>

namespace kelvory {

class SearchController;

// Every page the navigator opens: one struct of arguments per screen, named after the screen.
// A screen pushes another by its struct (Navigator::push(ItemEditorRoute{...})) and the module
// that owns the screen registers a factory for it (RouteRegistry::add<ItemEditorRoute>), so
// screens in different targets reach each other through this header alone. The names label
// logs and the placeholder pages of screens nothing has registered; nothing looks a page up
// by name.

// The entry screens, shown by the home routing.
struct OnboardingRoute {
    static constexpr const char* route = "OnboardingScreen";
};
struct VaultModeChooserRoute {
    static constexpr const char* route = "VaultModeChooserScreen";
};
struct ServerSetupRoute {
    static constexpr const char* route = "ServerSetupScreen";
};
struct LoginRoute {
    static constexpr const char* route = "LoginScreen";
};
// The screen takes the session's pending second step from the container when it is made (the
// routing shows it exactly then).
struct TwoFactorRoute {
    static constexpr const char* route = "TwoFactorScreen";
};
struct LockRoute {
    static constexpr const char* route = "LockScreen";
};
struct StandaloneCreateRoute {
    static constexpr const char* route = "StandaloneCreateScreen";
};
struct StandaloneUnlockRoute {
    static constexpr const char* route = "StandaloneUnlockScreen";
};
struct RemoteWipedRoute {
    static constexpr const char* route = "RemoteWipedScreen";
};
// What a sign-in over another page is for: the page names the action it opens.
enum class ServerSignInPurpose { unnamed, migration, secretsManager };
// The server account's sign-in pushed over another page (DialogSessionUi::signInToServer).
struct ServerSignInRoute {
    static constexpr const char* route = "ServerSignInPage";
    ServerSignInPurpose purpose = ServerSignInPurpose::unnamed;
};
// The purpose a page declares for the sign-in it asks for with itself as the context; the
// session's sign-in reads it there.
void setServerSignInPurpose(QObject* context, ServerSignInPurpose purpose);
ServerSignInPurpose serverSignInPurposeOf(const QObject* context);

// The two vault homes.
struct StandaloneVaultRoute {
    static constexpr const char* route = "StandaloneVaultScreen";
};
// Both layouts bind their search field to the home's controller, which outlives a switch.
struct VaultWideLayoutRoute {
    static constexpr const char* route = "VaultWideLayout";
    SearchController* searchController = nullptr;
};
struct VaultNarrowLayoutRoute {
    static constexpr const char* route = "VaultNarrowLayout";
    SearchController* searchController = nullptr;
};

// The item pages. page: pushed as a page of its own (a bar with a back button) rather than
// embedded in a home's detail pane.
struct ItemDetailRoute {
    static constexpr const char* route = "ItemDetailPage";
    QString id;
    bool page = false;
};
struct StandaloneItemRoute {
    static constexpr const char* route = "StandaloneItemPage";
    QString id;
    bool page = true;
};
// An empty id opens a new item of type, in folderId when it starts in a folder; standalone:
// the item belongs to the standalone vault rather than the server vault.
struct ItemEditorRoute {
    static constexpr const char* route = "ItemEditorScreen";
    QString id;
    CipherType type = CipherType::login;
    std::optional<QString> folderId;
    bool standalone = false;
};

// The settings page and what it opens.
struct SettingsRoute {
    static constexpr const char* route = "SettingsScreen";
};
struct PrivacyInfoRoute {
    static constexpr const char* route = "PrivacyInfoScreen";
};
struct VaultProfilesRoute {
    static constexpr const char* route = "VaultProfilesScreen";
};
// An empty id makes a new profile.
struct VaultProfileEditorRoute {
    static constexpr const char* route = "VaultProfileEditor";
    QString id;
};
struct VaultStatisticsRoute {
    static constexpr const char* route = "VaultStatisticsScreen";
};
struct PasswordHealthRoute {
    static constexpr const char* route = "PasswordHealthScreen";
};
struct CsvImportRoute {
    static constexpr const char* route = "CsvImportScreen";
};
struct ExternalImportRoute {
    static constexpr const char* route = "ExternalImportScreen";
};
// A section of the settings page (SettingsRegistry); the route stays for its placeholder.
struct BackupHubRoute {
    static constexpr const char* route = "BackupHubScreen";
};
struct CloudBackupRoute {
    static constexpr const char* route = "CloudBackupScreen";
};
struct DevicesRoute {
    static constexpr const char* route = "DevicesScreen";
};
struct EmergencyAccessRoute {
    static constexpr const char* route = "EmergencyAccessScreen";
};
struct AuditLogRoute {
    static constexpr const char* route = "AuditLogScreen";
};
struct SecretsManagerRoute {
    static constexpr const char* route = "SecretsManagerShell";
};
// A project of the Secrets Manager.
struct ProjectSecretsRoute {
    static constexpr const char* route = "ProjectSecretsScreen";
    QString id;
    QString projectName;
    DateTime updatedAt = DateTime::fromMicrosSinceEpoch(0, true);
};

// Every screen the app shows or pushes, for the placeholders (shell/routes.h).
template <PageArguments... A> struct RouteList {};
using AppScreenRoutes =
    RouteList<OnboardingRoute, VaultModeChooserRoute, StandaloneVaultRoute, StandaloneCreateRoute,
              StandaloneUnlockRoute, ServerSetupRoute, RemoteWipedRoute, LoginRoute, LockRoute,
              TwoFactorRoute, VaultWideLayoutRoute, VaultNarrowLayoutRoute, SettingsRoute, ItemDetailRoute,
              ItemEditorRoute, StandaloneItemRoute, VaultProfilesRoute, VaultStatisticsRoute,
              PasswordHealthRoute, PrivacyInfoRoute, CsvImportRoute, ExternalImportRoute, BackupHubRoute,
              CloudBackupRoute, DevicesRoute, EmergencyAccessRoute, AuditLogRoute, ProjectSecretsRoute,
              SecretsManagerRoute>;

} // namespace kelvory
