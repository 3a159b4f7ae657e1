// The five client providers and `CloudBackupClients` (`cloudBackupClientsProvider`).
#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "exchange/cloud/dropbox_client.h"
#include "exchange/cloud/google_drive_client.h"
#include "exchange/cloud/mega_client.h"
#include "exchange/cloud/onedrive_client.h"

#include "platform/provider_container.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <map>
#include <memory>
#include <vector>

namespace kelvory {

// Each client has a provider of its own, so code that needs one service's concrete type can read
// it and share the instance held by the map below.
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
    // Throws std::out_of_range for a kind without an entry. The reference is valid only while this
    // object or another owner keeps the client alive.
    CloudBackupProvider& client(CloudProviderType kind) const { return *m_clients.at(kind); }

    // The calls below are plain functions that hand back the client's own task. That task does not
    // keep the client alive, so a caller that awaits it should hold a share of this object until
    // it ends.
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
    // Filled once by the constructor and not changed afterwards.
    std::map<CloudProviderType, std::shared_ptr<CloudBackupProvider>> m_clients;
};
extern const Provider<CloudBackupClients> cloudBackupClientsProvider;

} // namespace kelvory
