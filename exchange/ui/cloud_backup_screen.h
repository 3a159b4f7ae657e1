#pragma once

#include "exchange/cloud/cloud_backup.h"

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

// One provider's card: its badge, name and connection, the connect or disconnect button (a
// progress ring while an action runs), and once connected the back-up and restore buttons.
class CloudProviderTile : public QFrame {
    Q_OBJECT
public:
    CloudProviderTile(CloudProviderType kind, QWidget* parent = nullptr);
    CloudProviderType kind() const { return m_kind; }
    // `blocked`: a backup or restore runs elsewhere, so this one's buttons wait.
    void setState(bool connected, bool busy, bool blocked = false);

    QPushButton* connectButton() const { return m_connect; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QPushButton* backUpButton() const { return m_backUp; }
    QPushButton* restoreButton() const { return m_restore; }
    QLabel* statusLabel() const { return m_statusText; }

signals:
    void connectRequested();
    void disconnectRequested();
    void backUpRequested();
    void restoreRequested();

private:
    void applyTexts();

    CloudProviderType m_kind;
    bool m_connected = false;
    bool m_busy = false;
    QLabel* m_statusIcon;
    QLabel* m_statusText;
    ProgressRing* m_ring;
    QPushButton* m_connect;
    QPushButton* m_disconnect;
    QWidget* m_actions;
    QPushButton* m_backUp;
    QPushButton* m_restore;
};

// The list of backups to choose one from; closes accepted with the chosen entry.
class BackupPickerDialog : public QDialog {
    Q_OBJECT
public:
    BackupPickerDialog(std::vector<CloudBackupEntry> entries, QWidget* parent = nullptr);
    const std::optional<CloudBackupEntry>& chosen() const { return m_chosen; }
    QListWidget* list() const { return m_list; }

private:
    std::vector<CloudBackupEntry> m_entries;
    std::optional<CloudBackupEntry> m_chosen;
    QListWidget* m_list;
};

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
