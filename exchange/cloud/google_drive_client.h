#pragma once

#include "exchange/cloud/oauth_cloud_client.h"

namespace kelvory {

// Google Drive through the Drive API v3, with access only to the files the app creates: the
// backups live in a folder "Kelvory Backups"; an entry's id is the Drive file id.
class GoogleDriveClient final : public OAuthCloudClient {
public:
    GoogleDriveClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                      std::shared_ptr<Clock> clock, std::shared_ptr<const CloudServiceSettings> settings);

    QCoro::Task<QString> upload(QByteArray content) override;
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups() override;
    QCoro::Task<QByteArray> download(QString id) override;

    // The id of the first folder "Kelvory Backups" the service lists, created when none is.
    QCoro::Task<QString> googleDriveBackupFolder(QString accessToken);

protected:
    OAuthRequest signInRequest() const override;

private:
    HttpClient& api() { return http(settings().googleApiHost, m_api); }
    std::unique_ptr<HttpClient> m_api;
};

inline const QString kGoogleDriveBackupFolder = QStringLiteral("Kelvory Backups");

} // namespace kelvory
