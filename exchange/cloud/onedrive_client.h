#pragma once

#include "exchange/cloud/oauth_cloud_client.h"

namespace kelvory {

// OneDrive through Microsoft Graph v1.0, with access to the app's own folder only: the backups
// live directly in it; an entry's id is the drive item id.
class OneDriveClient final : public OAuthCloudClient {
public:
    OneDriveClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                   std::shared_ptr<Clock> clock, std::shared_ptr<const CloudServiceSettings> settings);

    // A backup of the same minute gets a new name from the service instead of replacing the
    // earlier one.
    QCoro::Task<QString> upload(QByteArray content) override;
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups() override;
    // The download address is fetched without the bearer token.
    QCoro::Task<QByteArray> download(QString id) override;

protected:
    OAuthRequest signInRequest() const override;

private:
    HttpClient& graph() { return http(settings().graphHost + QStringLiteral("/v1.0"), m_graph); }
    std::unique_ptr<HttpClient> m_graph;
};

} // namespace kelvory
