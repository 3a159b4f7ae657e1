#include "exchange/cloud/oauth_drive_client.h"

#include <QUrl>

namespace kelvory {

OAuthDriveClient::OAuthDriveClient(CloudProviderType kind, DriveService service,
                                   std::shared_ptr<CloudTokenStore> tokens,
                                   std::shared_ptr<OAuthClient> oauth, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<const CloudServiceSettings> settings)
    : OAuthCloudClient(kind, std::move(tokens), std::move(oauth), std::move(clock), std::move(settings)),
      m_service(std::move(service)) {}

OAuthRequest OAuthDriveClient::signInRequest() const {
    OAuthRequest request;
    request.clientId = settings().*m_service.clientId;
    request.scopes = m_service.scopes;
    request.authorizationEndpoint = m_service.authorizationEndpoint.in(settings());
    request.tokenEndpoint = m_service.tokenEndpoint.in(settings());
    request.promptValues = m_service.promptValues;
    return request;
}

QCoro::Task<QString> OAuthDriveClient::upload(QByteArray content) {
    const QString token = co_await accessToken();
    HttpRequest request = co_await uploadRequest(token, std::move(content));
    const nlohmann::json reply = co_await jsonOf(api(), std::move(request));
    co_return cloudReply().text(cloudReply().object(reply, "reply"), "id");
}

QCoro::Task<std::vector<CloudBackupEntry>> OAuthDriveClient::listBackups() {
    const QString token = co_await accessToken();
    HttpRequest request = co_await listRequest(token);
    const nlohmann::json reply = co_await jsonOf(api(), std::move(request));
    const JsonReader& read = cloudReply();
    const std::string& arrayKey = m_service.listArray;
    const std::string& modifiedKey = m_service.modifiedField;
    const nlohmann::json* records =
        read.optArray(JsonReader::member(read.object(reply, "reply"), arrayKey), arrayKey);
    std::vector<CloudBackupEntry> out;
    if (records) {
        for (const nlohmann::json& r : *records) {
            const nlohmann::json& record = read.object(r, arrayKey);
            if (m_service.listingHasSize) {
                read.optInt64(record, "size");
            }
            const std::optional<DateTime> at = DateTime::parseIso8601(read.text(record, modifiedKey));
            if (!at) {
                throwCloudReplyInvalid(QString::fromStdString(modifiedKey) +
                                       QStringLiteral(" is not a date"));
            }
            out.push_back({read.text(record, "id"), read.text(record, "name"), *at});
        }
    }
    co_return out;
}

QCoro::Task<QByteArray> OAuthDriveClient::download(QString id) {
    const QString token = co_await accessToken();
    HttpRequest request;
    request.path = m_service.itemPath + QString::fromLatin1(QUrl::toPercentEncoding(id));
    request.query = m_service.downloadQuery;
    request.headers = bearerHeaders(token);
    if (!m_service.downloadAddressField) {
        request.maxResponseBytes = downloadReplyLimit(std::nullopt); // a backup of unknown size
        request.deadlineMs = downloadDeadlineMs(std::nullopt);
        const HttpResponse response = co_await api().send(std::move(request));
        co_return response.body;
    }
    const nlohmann::json reply = co_await jsonOf(api(), std::move(request));
    const QString address =
        cloudReply().text(cloudReply().object(reply, "reply"), *m_service.downloadAddressField);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        throwCloudReplyInvalid(QStringLiteral("the download address is not an http(s) address"));
    }
    // A pre-authorised address: no token goes with it.
    HttpClient plain;
    HttpRequest fetch;
    fetch.path = address;
    fetch.maxResponseBytes = downloadReplyLimit(std::nullopt); // a backup of unknown size
    fetch.deadlineMs = downloadDeadlineMs(std::nullopt);
    const HttpResponse response = co_await plain.send(std::move(fetch));
    co_return response.body;
}

} // namespace kelvory
