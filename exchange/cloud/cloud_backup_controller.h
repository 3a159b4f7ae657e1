// `CloudBackupController` (`cloudBackupControllerProvider`): the busy set, a backup made from
// `StandaloneBackupService::snapshotStandaloneVault` (the file backup's consistent copy with salt
// and verifier), a restore downloaded into a `WorkFolder` of its own and handed to
// `BackupHubController::restoreHeldBackup` (checked, the backup's master password asked, the vault
// locked, the file swapped), the folder securely deleted afterwards.
// Backups and restores hold the hub's one activity from start to end, so one backup or restore runs
// at a time across the hub and every kind (`backupOrRestoreRunning`).
#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "exchange/cloud/cloud_connection_status.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <set>
#include <vector>

namespace kelvory {

class BackupHubController;
class CloudBackupClients;
class StandaloneBackupService;

// The cloud backup actions of the standalone vault, with the set of kinds that have one running
// (one action per kind at a time; "cloud_provider_busy" otherwise). Backups and restores also
// take the backup hub's one activity, so one of them runs at a time across the hub and every
// kind ("backup_hub_busy" otherwise).
//
// A backup uploads the same consistent snapshot the file backup saves, with the salt and the
// verifier of the master password. A restore downloads the chosen backup into a working folder
// of its own and hands it to the file restore, which checks it, asks the backup's master
// password, locks the vault and swaps the file in; a download that fails or a file that is no
// vault backup leaves the vault as it was.
class CloudBackupController : public QObject {
    Q_OBJECT
public:
    CloudBackupController(std::shared_ptr<CloudBackupClients> clients,
                          std::shared_ptr<CloudConnectionStatus> status,
                          std::shared_ptr<StandaloneBackupService> backups,
                          std::shared_ptr<BackupHubController> hub);

    bool isBusy(CloudProviderType kind) const { return m_busy.contains(kind); }
    // A backup or restore runs, here or in the hub: none other may start.
    bool backupOrRestoreRunning() const;

    // connect of an OAuth kind (MEGA signs in through its dialog, iCloud never connects); the
    // status is asked again afterwards, also after a failure.
    QCoro::Task<> connectProvider(CloudProviderType kind);
    QCoro::Task<> disconnectProvider(CloudProviderType kind);
    // The provider's id of the new backup.
    QCoro::Task<QString> backupToCloud(CloudProviderType kind);
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups(CloudProviderType kind);
    // False when the master-password question was cancelled (nothing changed).
    QCoro::Task<bool> restoreFromCloud(CloudProviderType kind, QString id, QPointer<QObject> context);
    // After a MEGA sign-in.
    void connectionChanged() { m_status->refresh(); }

signals:
    void changed();

private:
    // The kind's busy mark ("cloud_provider_busy" when it has one), taken off when the returned
    // guard goes: at the action's end, however it ends.
    [[nodiscard]] auto markBusy(CloudProviderType kind);
    void end(CloudProviderType kind);

    std::shared_ptr<CloudBackupClients> m_clients;
    std::shared_ptr<CloudConnectionStatus> m_status;
    std::shared_ptr<StandaloneBackupService> m_backups;
    std::shared_ptr<BackupHubController> m_hub;
    std::set<CloudProviderType> m_busy;
};
extern const Provider<CloudBackupController> cloudBackupControllerProvider;

} // namespace kelvory
