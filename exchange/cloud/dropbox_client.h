#pragma once

#include "exchange/cloud/oauth_cloud_client.h"

namespace kelvory {

// Dropbox through its HTTP API v2: the backups live in "/kelvory_backups"; an entry's id is its
// lower-case path.
class DropboxClient final : public OAuthCloudClient {
public:
    DropboxClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                  std::shared_ptr<Clock> clock, std::shared_ptr<const CloudServiceSettings> settings);

    // The service picks another name when a backup of the same minute exists ("autorename").
    QCoro::Task<QString> upload(QByteArray content) override;
    // Creates the folder when it is missing (409: it exists); one page of the listing.
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups() override;
    QCoro::Task<QByteArray> download(QString id) override;

protected:
    OAuthRequest signInRequest() const override;
    // Dropbox's own refresh request: Basic authentication with a configured secret, else the
    // public client's id in the form.
    QCoro::Task<OAuthTokenReply> refresh(CloudToken expired) override;

private:
    std::unique_ptr<HttpClient> m_api;
    std::unique_ptr<HttpClient> m_content;
};

inline const QString kDropboxBackupFolder = QStringLiteral("/kelvory_backups");

} // namespace kelvory
