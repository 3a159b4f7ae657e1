#pragma once

#include "exchange/cloud/oauth_drive_client.h"

namespace kelvory {

// OneDrive through Microsoft Graph v1.0, with access to the app's own folder only: the backups
// live directly in it; an entry's id is the drive item id. The download address is fetched
// without the bearer token.
class OneDriveClient final : public OAuthDriveClient {
public:
    OneDriveClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                   std::shared_ptr<Clock> clock, std::shared_ptr<const CloudServiceSettings> settings);

protected:
    // A backup of the same minute gets a new name from the service instead of replacing the
    // earlier one.
    QCoro::Task<HttpRequest> uploadRequest(QString token, QByteArray content) override;
    QCoro::Task<HttpRequest> listRequest(QString token) override;
};

} // namespace kelvory
