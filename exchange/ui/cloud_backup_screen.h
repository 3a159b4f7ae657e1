// `CloudBackupScreen` (route "CloudBackupScreen"): a `CloudProviderTile` per configured provider
// (never iCloud), connect (MEGA through `MegaLoginDialog`), disconnect with its question, back up,
// restore through `BackupPickerDialog` and the replace question; `cloudFailureText` (the cloud
// codes' catalogue texts, else `failureText`).
#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "exchange/ui/cloud_provider_tile.h"

#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvory {

class AppBar;
class AppLocalizations;
class CloudBackupController;
class CloudConnectionStatus;
class ProgressRing;

// The text a cloud screen shows for a failure of a provider's operation.
QString cloudFailureText(const AppLocalizations& l, const Failure& failure, CloudProviderType kind);

// "2025-03-05 09:07": the entry's time in local time, as the picker shows it.
QString backupDateText(const DateTime& modified);

// The cloud backup page of the standalone vault: a tile per configured provider (iCloud never),
// each with connect, disconnect, back up and restore.
class CloudBackupScreen : public QWidget {
    Q_OBJECT
public:
    explicit CloudBackupScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~CloudBackupScreen() override;

    CloudProviderTile* tile(CloudProviderType kind) const;

private:
    void render();
    void showScreenSnackBar(const QString& text, bool error = false);
    void connectCloudProvider(CloudProviderType kind);
    void disconnectCloudProvider(CloudProviderType kind);
    void backupToCloud(CloudProviderType kind);
    void restoreFromCloud(CloudProviderType kind);
    void restoreEntry(CloudProviderType kind, const CloudBackupEntry& entry);

    ProviderContainer& m_container;
    std::shared_ptr<CloudBackupController> m_controller;
    std::shared_ptr<CloudConnectionStatus> m_status;
    std::shared_ptr<const CloudServiceSettings> m_settings;
    AppBar* m_appBar;
    ProgressRing* m_loading;
    QLabel* m_error;
    QLabel* m_intro;
    std::map<CloudProviderType, CloudProviderTile*> m_tiles;
};

} // namespace kelvory
