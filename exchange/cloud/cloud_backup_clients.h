#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "exchange/cloud/dropbox_client.h"
#include "exchange/cloud/google_drive_client.h"
#include "exchange/cloud/mega_client.h"
#include "exchange/cloud/onedrive_client.h"

#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

namespace kelvory {

class BackupHubController;
class StandaloneBackupService;

extern const Provider<GoogleDriveClient> googleDriveClientProvider;
extern const Provider<OneDriveClient> oneDriveClientProvider;
extern const Provider<DropboxClient> dropboxClientProvider;
extern const Provider<MegaClient> megaClientProvider;
extern const Provider<ICloudDriveClient> iCloudDriveClientProvider;

// Each provider kind's client, made once per container.
class CloudBackupClients {
public:
    explicit CloudBackupClients(std::map<CloudProviderType, std::shared_ptr<CloudBackupProvider>> clients)
        : m_clients(std::move(clients)) {}
    CloudBackupProvider& client(CloudProviderType kind) const { return *m_clients.at(kind); }

    QCoro::Task<> connect(CloudProviderType kind) { return client(kind).connect(); }
    QCoro::Task<> disconnect(CloudProviderType kind) { return client(kind).disconnect(); }
    QCoro::Task<bool> isConnected(CloudProviderType kind) { return client(kind).isConnected(); }
    QCoro::Task<QString> upload(CloudProviderType kind, QByteArray content) {
        return client(kind).upload(std::move(content));
    }
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups(CloudProviderType kind) {
        return client(kind).listBackups();
    }
    QCoro::Task<QByteArray> download(CloudProviderType kind, QString id) {
        return client(kind).download(std::move(id));
    }

private:
    std::map<CloudProviderType, std::shared_ptr<CloudBackupProvider>> m_clients;
};
extern const Provider<CloudBackupClients> cloudBackupClientsProvider;

struct CloudStatusLoading {};
struct CloudStatusFailed {
    Failure failure;
};
using CloudConnectionMap = std::map<CloudProviderType, bool>;
using CloudConnectionState = std::variant<CloudStatusLoading, CloudStatusFailed, CloudConnectionMap>;

// Whether each kind is connected: all five asked at once, the map built in kind order; one
// failing question makes the whole state that failure. `refresh` asks again (the old map stays
// shown meanwhile only when there is one).
class CloudConnectionStatus : public QObject {
    Q_OBJECT
public:
    explicit CloudConnectionStatus(std::shared_ptr<CloudBackupClients> clients);
    const CloudConnectionState& state() const { return m_state; }
    void refresh();
    QCoro::Task<> ready();

signals:
    void changed();

private:
    QCoro::Task<> load(int generation);

    std::shared_ptr<CloudBackupClients> m_clients;
    CloudConnectionState m_state = CloudStatusLoading{};
    int m_generation = 0;
    bool m_loading = false;
};
extern const Provider<CloudConnectionStatus> cloudConnectionStatusProvider;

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
    void begin(CloudProviderType kind);
    void end(CloudProviderType kind);

    std::shared_ptr<CloudBackupClients> m_clients;
    std::shared_ptr<CloudConnectionStatus> m_status;
    std::shared_ptr<StandaloneBackupService> m_backups;
    std::shared_ptr<BackupHubController> m_hub;
    std::set<CloudProviderType> m_busy;
};
extern const Provider<CloudBackupController> cloudBackupControllerProvider;

} // namespace kelvory
