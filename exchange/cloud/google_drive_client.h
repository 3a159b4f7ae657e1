#pragma once

#include "exchange/cloud/oauth_drive_client.h"

namespace kelvory {

// Google Drive through the Drive API v3, with access only to the files the app creates: the
// backups live in a folder "Kelvory Backups"; an entry's id is the Drive file id.
class GoogleDriveClient final : public OAuthDriveClient {
public:
    GoogleDriveClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                      std::shared_ptr<Clock> clock, std::shared_ptr<const CloudServiceSettings> settings);

    // The id of the first folder "Kelvory Backups" the service lists, created when none is.
    QCoro::Task<QString> googleDriveBackupFolder(QString accessToken);

protected:
    // A multipart upload into the backup folder.
    QCoro::Task<HttpRequest> uploadRequest(QString token, QByteArray content) override;
    QCoro::Task<HttpRequest> listRequest(QString token) override;
};

inline const QString kGoogleDriveBackupFolder = QStringLiteral("Kelvory Backups");

} // namespace kelvory
