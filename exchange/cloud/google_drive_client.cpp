#include "exchange/cloud/google_drive_client.h"

#include "platform/json_reader.h"

namespace kelvory {

namespace {
const QString kFolderMimeType = QStringLiteral("application/vnd.google-apps.folder");

// A value inside a Drive query's single quotes.
QString quoted(const QString& value) {
    QString out = value;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return out;
}
} // namespace

GoogleDriveClient::GoogleDriveClient(std::shared_ptr<CloudTokenStore> tokens,
                                     std::shared_ptr<OAuthClient> oauth, std::shared_ptr<Clock> clock,
                                     std::shared_ptr<const CloudServiceSettings> settings)
    : OAuthCloudClient(CloudProviderType::googleDrive, std::move(tokens), std::move(oauth), std::move(clock),
                       std::move(settings)) {}

OAuthRequest GoogleDriveClient::signInRequest() const {
    OAuthRequest request;
    request.clientId = settings().googleClientId;
    request.scopes = {QStringLiteral("https://www.googleapis.com/auth/drive.file")};
    request.authorizationEndpoint = settings().googleAccountsHost + QStringLiteral("/o/oauth2/v2/auth");
    request.tokenEndpoint = settings().googleTokenHost + QStringLiteral("/token");
    request.promptValues = {QStringLiteral("consent")};
    return request;
}

QCoro::Task<QString> GoogleDriveClient::googleDriveBackupFolder(QString token) {
    const JsonReader& read = cloudReply();
    HttpRequest find;
    find.path = QStringLiteral("/drive/v3/files");
    find.headers = bearerHeaders(token);
    find.query = {{QStringLiteral("q"), QStringLiteral("name='") + kGoogleDriveBackupFolder +
                                            QStringLiteral("' and mimeType='") + kFolderMimeType +
                                            QStringLiteral("' and trashed=false")},
                  {QStringLiteral("fields"), QStringLiteral("files(id)")}};
    const nlohmann::json found = co_await jsonOf(api(), std::move(find));
    const nlohmann::json* files =
        read.optArray(JsonReader::member(read.object(found, "reply"), "files"), "files");
    if (files && !files->empty()) {
        co_return read.text(read.object(files->front(), "files"), "id");
    }
    HttpRequest create;
    create.method = QStringLiteral("POST");
    create.path = QStringLiteral("/drive/v3/files");
    create.headers = bearerHeaders(token);
    nlohmann::ordered_json body;
    body["name"] = kGoogleDriveBackupFolder.toStdString();
    body["mimeType"] = kFolderMimeType.toStdString();
    create.body = RawBody{QByteArray::fromStdString(body.dump()), QStringLiteral("application/json")};
    const nlohmann::json created = co_await jsonOf(api(), std::move(create));
    co_return read.text(read.object(created, "reply"), "id");
}

QCoro::Task<QString> GoogleDriveClient::upload(QByteArray content) {
    const QString token = co_await accessToken();
    const QString folder = co_await googleDriveBackupFolder(token);
    nlohmann::ordered_json metadata;
    metadata["name"] = cloudBackupFileName(clock().now()).toStdString();
    metadata["parents"] = nlohmann::ordered_json::array({folder.toStdString()});
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/upload/drive/v3/files");
    request.query = {{QStringLiteral("uploadType"), QStringLiteral("multipart")},
                     {QStringLiteral("fields"), QStringLiteral("id")}};
    request.headers = bearerHeaders(token);
    request.body = MultipartBody{
        {QStringLiteral("metadata"), QString(), QStringLiteral("application/json; charset=utf-8"),
         QByteArray::fromStdString(metadata.dump())},
        {QStringLiteral("file"), QString(), QStringLiteral("application/octet-stream"), std::move(content)}};
    const nlohmann::json reply = co_await jsonOf(api(), std::move(request));
    co_return cloudReply().text(cloudReply().object(reply, "reply"), "id");
}

QCoro::Task<std::vector<CloudBackupEntry>> GoogleDriveClient::listBackups() {
    const QString token = co_await accessToken();
    const QString folder = co_await googleDriveBackupFolder(token);
    HttpRequest request;
    request.path = QStringLiteral("/drive/v3/files");
    request.headers = bearerHeaders(token);
    request.query = {{QStringLiteral("q"), QStringLiteral("'") + quoted(folder) +
                                               QStringLiteral("' in parents and name contains '") +
                                               kCloudBackupPrefix + QStringLiteral("' and trashed=false")},
                     {QStringLiteral("fields"), QStringLiteral("files(id,name,modifiedTime,size)")},
                     {QStringLiteral("orderBy"), QStringLiteral("modifiedTime desc")}};
    const nlohmann::json reply = co_await jsonOf(api(), std::move(request));
    const JsonReader& read = cloudReply();
    const nlohmann::json* files =
        read.optArray(JsonReader::member(read.object(reply, "reply"), "files"), "files");
    std::vector<CloudBackupEntry> out;
    if (files) {
        for (const nlohmann::json& f : *files) {
            const nlohmann::json& file = read.object(f, "files");
            const QString modified = read.text(file, "modifiedTime");
            const std::optional<DateTime> at = DateTime::parseIso8601(modified);
            if (!at) {
                throwCloudReplyInvalid(QStringLiteral("modifiedTime is not a date"));
            }
            out.push_back({read.text(file, "id"), read.text(file, "name"), *at});
        }
    }
    co_return out;
}

QCoro::Task<QByteArray> GoogleDriveClient::download(QString id) {
    const QString token = co_await accessToken();
    HttpRequest request;
    request.path = QStringLiteral("/drive/v3/files/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    request.query = {{QStringLiteral("alt"), QStringLiteral("media")}};
    request.headers = bearerHeaders(token);
    request.maxResponseBytes = downloadReplyLimit(std::nullopt); // a backup of unknown size
    const HttpResponse response = co_await api().send(std::move(request));
    co_return response.body;
}

} // namespace kelvory
