/*
 * Builds the Google Drive requests that find or create the backup folder, upload a backup and list
 * the backups. googleDrive() gives the base class a table of endpoints and field names, while
 * uploadRequest() and listRequest() supply the two requests that depend on the folder. Both await
 * googleDriveBackupFolder() first; it asks the service again on each call, since no folder id is
 * kept here. The finished upload and list requests are returned unsent.
 */
#include "exchange/cloud/google_drive_client.h"

#include "platform/json_reader.h"

namespace kelvory {

namespace {
const QString kFolderMimeType = QStringLiteral("application/vnd.google-apps.folder");

// A value inside a Drive query's single quotes.
QString quoted(const QString& value) {
    // Backslashes are doubled before quotes are escaped. In the other order the backslash added
    // for a quote would be doubled too: a'b must become a\'b, not a\\'b, which would end the
    // string early.
    QString out = value;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return out;
}

DriveService googleDrive() {
    DriveService s;
    // Client id and hosts are pointers to members of CloudServiceSettings, so this table names
    // where a value is found and holds no value itself.
    s.clientId = &CloudServiceSettings::googleClientId;
    s.scopes = {QStringLiteral("https://www.googleapis.com/auth/drive.file")};
    s.authorizationEndpoint = {&CloudServiceSettings::googleAccountsHost,
                               QStringLiteral("/o/oauth2/v2/auth")};
    s.tokenEndpoint = {&CloudServiceSettings::googleTokenHost, QStringLiteral("/token")};
    s.promptValues = {QStringLiteral("consent")};
    s.api = {&CloudServiceSettings::googleApiHost, QString()};
    s.listArray = "files";
    s.modifiedField = "modifiedTime";
    s.itemPath = QStringLiteral("/drive/v3/files/");
    s.downloadQuery = {{QStringLiteral("alt"), QStringLiteral("media")}};
    return s;
}
} // namespace

GoogleDriveClient::GoogleDriveClient(std::shared_ptr<CloudTokenStore> tokens,
                                     std::shared_ptr<OAuthClient> oauth, std::shared_ptr<Clock> clock,
                                     std::shared_ptr<const CloudServiceSettings> settings)
    : OAuthDriveClient(CloudProviderType::googleDrive, googleDrive(), std::move(tokens), std::move(oauth),
                       std::move(clock), std::move(settings)) {}

QCoro::Task<QString> GoogleDriveClient::googleDriveBackupFolder(QString token) {
    const JsonReader& read = cloudReply();
    HttpRequest find;
    find.path = QStringLiteral("/drive/v3/files");
    find.headers = bearerHeaders(token);
    // Both constants are free of quotes and backslashes, so they go in without quoted(); a new
    // folder name containing either would need it. With trashed=false a folder in the bin does not
    // count, and a new one is created beside it.
    find.query = {{QStringLiteral("q"), QStringLiteral("name='") + kGoogleDriveBackupFolder +
                                            QStringLiteral("' and mimeType='") + kFolderMimeType +
                                            QStringLiteral("' and trashed=false")},
                  {QStringLiteral("fields"), QStringLiteral("files(id)")}};
    const nlohmann::json found = co_await jsonOf(api(), std::move(find));
    const nlohmann::json* files =
        read.optArray(JsonReader::member(read.object(found, "reply"), "files"), "files");
    // A missing list and an empty one both lead to creating the folder.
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

QCoro::Task<HttpRequest> GoogleDriveClient::uploadRequest(QString token, QByteArray content) {
    const QString folder = co_await googleDriveBackupFolder(token);
    nlohmann::ordered_json metadata;
    metadata["name"] = cloudBackupFileName(clock().now()).toStdString();
    // The parent ties the file to the folder that listRequest() searches. Without it Drive would
    // put the file at the top of the drive, where the listing does not look.
    metadata["parents"] = nlohmann::ordered_json::array({folder.toStdString()});
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/upload/drive/v3/files");
    request.query = {{QStringLiteral("uploadType"), QStringLiteral("multipart")},
                     {QStringLiteral("fields"), QStringLiteral("id")}};
    request.headers = bearerHeaders(token);
    // Drive expects the metadata part before the content part, so the order of these two matters.
    request.body = MultipartBody{
        {QStringLiteral("metadata"), QString(), QStringLiteral("application/json; charset=utf-8"),
         QByteArray::fromStdString(metadata.dump())},
        {QStringLiteral("file"), QString(), QStringLiteral("application/octet-stream"), std::move(content)}};
    co_return request;
}

// Listing can also write: when the folder is missing, the lookup creates it and the query then
// runs against the new, empty folder.
QCoro::Task<HttpRequest> GoogleDriveClient::listRequest(QString token) {
    const QString folder = co_await googleDriveBackupFolder(token);
    HttpRequest request;
    request.path = QStringLiteral("/drive/v3/files");
    request.headers = bearerHeaders(token);
    // Drive returns just the fields named here, so modifiedTime must stay in step with
    // modifiedField in googleDrive(). The folder id comes from a reply and is therefore escaped.
    request.query = {{QStringLiteral("q"), QStringLiteral("'") + quoted(folder) +
                                               QStringLiteral("' in parents and name contains '") +
                                               kCloudBackupPrefix + QStringLiteral("' and trashed=false")},
                     {QStringLiteral("fields"), QStringLiteral("files(id,name,modifiedTime,size)")},
                     {QStringLiteral("orderBy"), QStringLiteral("modifiedTime desc")}};
    co_return request;
}

} // namespace kelvory
