#include "exchange/cloud/onedrive_client.h"

#include "platform/json_reader.h"

#include <QUrl>

namespace kelvory {

OneDriveClient::OneDriveClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                               std::shared_ptr<Clock> clock,
                               std::shared_ptr<const CloudServiceSettings> settings)
    : OAuthCloudClient(CloudProviderType::oneDrive, std::move(tokens), std::move(oauth), std::move(clock),
                       std::move(settings)) {}

OAuthRequest OneDriveClient::signInRequest() const {
    OAuthRequest request;
    request.clientId = settings().microsoftClientId;
    request.scopes = {QStringLiteral("Files.ReadWrite.AppFolder"), QStringLiteral("offline_access")};
    request.authorizationEndpoint =
        settings().microsoftLoginHost + QStringLiteral("/common/oauth2/v2.0/authorize");
    request.tokenEndpoint = settings().microsoftLoginHost + QStringLiteral("/common/oauth2/v2.0/token");
    return request;
}

QCoro::Task<QString> OneDriveClient::upload(QByteArray content) {
    const QString token = co_await accessToken();
    const QString name = cloudBackupFileName(clock().now());
    HttpRequest request;
    request.method = QStringLiteral("PUT");
    request.path = QStringLiteral("/me/drive/special/approot:/") +
                   QString::fromLatin1(QUrl::toPercentEncoding(name)) + QStringLiteral(":/content");
    request.query = {{QStringLiteral("@microsoft.graph.conflictBehavior"), QStringLiteral("rename")}};
    request.headers = bearerHeaders(token);
    request.body = RawBody{std::move(content), QStringLiteral("application/octet-stream")};
    const nlohmann::json reply = co_await jsonOf(graph(), std::move(request));
    co_return cloudReply().text(cloudReply().object(reply, "reply"), "id");
}

QCoro::Task<std::vector<CloudBackupEntry>> OneDriveClient::listBackups() {
    const QString token = co_await accessToken();
    HttpRequest request;
    request.path = QStringLiteral("/me/drive/special/approot/children");
    request.query = {{QStringLiteral("$filter"), QStringLiteral("startswith(name,'kelvory_backup_')")},
                     {QStringLiteral("$select"), QStringLiteral("id,name,lastModifiedDateTime,size")},
                     {QStringLiteral("$orderby"), QStringLiteral("lastModifiedDateTime desc")}};
    request.headers = bearerHeaders(token);
    const nlohmann::json reply = co_await jsonOf(graph(), std::move(request));
    const JsonReader& read = cloudReply();
    const nlohmann::json* values =
        read.optArray(JsonReader::member(read.object(reply, "reply"), "value"), "value");
    std::vector<CloudBackupEntry> out;
    if (values) {
        for (const nlohmann::json& v : *values) {
            const nlohmann::json& item = read.object(v, "value");
            read.optInt64(item, "size");
            const std::optional<DateTime> at =
                DateTime::parseIso8601(read.text(item, "lastModifiedDateTime"));
            if (!at) {
                throwCloudReplyInvalid(QStringLiteral("lastModifiedDateTime is not a date"));
            }
            out.push_back({read.text(item, "id"), read.text(item, "name"), *at});
        }
    }
    co_return out;
}

QCoro::Task<QByteArray> OneDriveClient::download(QString id) {
    const QString token = co_await accessToken();
    HttpRequest request;
    request.path = QStringLiteral("/me/drive/items/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    request.query = {{QStringLiteral("$select"), QStringLiteral("@microsoft.graph.downloadUrl")}};
    request.headers = bearerHeaders(token);
    const nlohmann::json reply = co_await jsonOf(graph(), std::move(request));
    const QString address =
        cloudReply().text(cloudReply().object(reply, "reply"), "@microsoft.graph.downloadUrl");
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        throwCloudReplyInvalid(QStringLiteral("the download address is not an http(s) address"));
    }
    // A pre-authorised address: no token goes with it.
    HttpClient plain;
    HttpRequest fetch;
    fetch.path = address;
    fetch.maxResponseBytes = downloadReplyLimit(std::nullopt); // a backup of unknown size
    const HttpResponse response = co_await plain.send(std::move(fetch));
    co_return response.body;
}

} // namespace kelvory
