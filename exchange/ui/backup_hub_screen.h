// `BackupHubScreen`, the settings' section of the standalone vault (registered in the group
// "backupHub" by `registerExchangeSettings`): header and six `SettingsTile`s (backup, restore,
// cloud backup (pushes "CloudBackupScreen"), migrate with its progress subtitle, Secrets Manager
// (pushes "SecretsManagerShell" over a server session the hub signs in for it, ended when the page
// closes), switch to server mode), hidden outside standalone mode; the restore's warning and the
// open dialog ("db"), the migration's server check and confirmation, the 4 s snack bars with
// `failureText`; a successful migration or switch closes the settings page.
#pragma once

#include "kit/pages.h"
#include "kit/widgets/settings_tile.h"

#include "platform/provider_container.h"

#include <QMetaObject>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace kelvory {

class BackupHubController;
class VaultMode;

// The settings' section of what a standalone vault can do with its data: back it up to a file,
// restore one, open the cloud backup page, migrate it to a server account and switch the app to server mode.
// Shown only while the vault mode is "standalone"; in any other mode, and while the mode is read, it takes no
// space.
class BackupHubScreen : public QWidget {
    Q_OBJECT
public:
    explicit BackupHubScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~BackupHubScreen() override;

    SettingsTile* backupTile() const { return m_backup; }
    SettingsTile* restoreTile() const { return m_restore; }
    SettingsTile* cloudTile() const { return m_cloud; }
    SettingsTile* migrateTile() const { return m_migrate; }
    SettingsTile* switchTile() const { return m_switch; }
    SettingsTile* secretsManagerTile() const { return m_secrets; }
    // Under the tiles once an action found no server address: why it did nothing, and the
    // way to the server setup. It goes once an address is set.
    QWidget* serverHint() const { return m_serverHint; }
    QPushButton* serverSetupButton() const { return m_serverSetup; }

private:
    void watchVaultMode(const std::shared_ptr<VaultMode>& mode);
    void applyVaultMode();
    void render();
    void showSnack(const QString& text, bool error);
    void closeSettings();

    void createStandaloneBackup();
    void restoreStandaloneBackup();
    void migrateStandaloneVaultToServer();
    void switchVaultModeToServer();
    void openSecretsManager();
    // Runs `then` once a server address is set and the server session is open (signed in
    // here for the purpose when none was); the hint to set up a server when no address is
    // set; nothing when the sign-in was cancelled.
    void withServerSession(ServerSignInPurpose purpose, std::function<void()> then);
    void showSetUpServerHint();
    void openServerSetup();
    // Hides the server hint once an address is set.
    void checkServerHint();

    ProviderContainer& m_container;
    std::shared_ptr<BackupHubController> m_controller;
    SettingsTile* m_backup;
    SettingsTile* m_restore;
    SettingsTile* m_cloud;
    SettingsTile* m_migrate;
    SettingsTile* m_secrets;
    SettingsTile* m_switch;
    QWidget* m_serverHint;
    QLabel* m_serverHintText;
    QPushButton* m_serverSetup;
    std::shared_ptr<void> m_modeSubscription;
    QMetaObject::Connection m_modeConnection;
};

// The hub's entry in the settings registry (group "backupHub").
inline constexpr char kBackupHubEntryId[] = "backupHubEntry";

} // namespace kelvory
