#include "exchange/cloud/onedrive_client.h"

#include <QUrl>

namespace kelvory {

namespace {
DriveService oneDrive() {
    DriveService s;
    s.clientId = &CloudServiceSettings::microsoftClientId;
    s.scopes = {QStringLiteral("Files.ReadWrite.AppFolder"), QStringLiteral("offline_access")};
    s.authorizationEndpoint = {&CloudServiceSettings::microsoftLoginHost,
                               QStringLiteral("/common/oauth2/v2.0/authorize")};
    s.tokenEndpoint = {&CloudServiceSettings::microsoftLoginHost,
                       QStringLiteral("/common/oauth2/v2.0/token")};
    s.api = {&CloudServiceSettings::graphHost, QStringLiteral("/v1.0")};
    s.listArray = "value";
    s.modifiedField = "lastModifiedDateTime";
    s.listingHasSize = true;
    s.itemPath = QStringLiteral("/me/drive/items/");
    s.downloadQuery = {{QStringLiteral("$select"), QStringLiteral("@microsoft.graph.downloadUrl")}};
    s.downloadAddressField = "@microsoft.graph.downloadUrl";
    return s;
}
} // namespace

OneDriveClient::OneDriveClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                               std::shared_ptr<Clock> clock,
                               std::shared_ptr<const CloudServiceSettings> settings)
    : OAuthDriveClient(CloudProviderType::oneDrive, oneDrive(), std::move(tokens), std::move(oauth),
                       std::move(clock), std::move(settings)) {}

QCoro::Task<HttpRequest> OneDriveClient::uploadRequest(QString token, QByteArray content) {
    const QString name = cloudBackupFileName(clock().now());
    HttpRequest request;
    request.method = QStringLiteral("PUT");
    request.path = QStringLiteral("/me/drive/special/approot:/") +
                   QString::fromLatin1(QUrl::toPercentEncoding(name)) + QStringLiteral(":/content");
    request.query = {{QStringLiteral("@microsoft.graph.conflictBehavior"), QStringLiteral("rename")}};
    request.headers = bearerHeaders(token);
    request.body = RawBody{std::move(content), QStringLiteral("application/octet-stream")};
    co_return request;
}

QCoro::Task<HttpRequest> OneDriveClient::listRequest(QString token) {
    HttpRequest request;
    request.path = QStringLiteral("/me/drive/special/approot/children");
    request.query = {{QStringLiteral("$filter"), QStringLiteral("startswith(name,'kelvory_backup_')")},
                     {QStringLiteral("$select"), QStringLiteral("id,name,lastModifiedDateTime,size")},
                     {QStringLiteral("$orderby"), QStringLiteral("lastModifiedDateTime desc")}};
    request.headers = bearerHeaders(token);
    co_return request;
}

} // namespace kelvory
