/*
 * Talks to Dropbox for sign-in, token refresh and the backup files. Each file operation first gets
 * an access token from the base class, then sends its request to one of two hosts: file contents
 * go through the content host, folder calls through the API host. Replies are read through the
 * shared cloud reply reader. Listing creates the backup folder when needed and keeps only names
 * with the backup prefix, so other files there stay out of the result.
 */
#include "exchange/cloud/dropbox_client.h"

#include "platform/codecs.h"
#include "platform/json_reader.h"

namespace kelvory {

namespace {
// The lifetime assumed when a refresh reply has no expires_in: 14400 seconds, which is four hours.
constexpr std::int64_t kDefaultExpiresInSeconds = 14400;

QString compact(const nlohmann::ordered_json& j) {
    // Dropbox-API-Arg is an HTTP header: non-ASCII characters go as JSON escapes.
    return QString::fromStdString(j.dump(-1, ' ', true));
}
} // namespace

DropboxClient::DropboxClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<OAuthClient> oauth,
                             std::shared_ptr<Clock> clock,
                             std::shared_ptr<const CloudServiceSettings> settings)
    : OAuthCloudClient(CloudProviderType::dropbox, std::move(tokens), std::move(oauth), std::move(clock),
                       std::move(settings)) {}

OAuthRequest DropboxClient::signInRequest() const {
    OAuthRequest request;
    request.clientId = settings().dropboxAppKey;
    request.clientSecret = settings().dropboxAppSecret;
    request.scopes = {QStringLiteral("files.content.write"), QStringLiteral("files.content.read"),
                      QStringLiteral("files.metadata.read")};
    request.authorizationEndpoint = settings().dropboxWebHost + QStringLiteral("/oauth2/authorize");
    request.tokenEndpoint = settings().dropboxApiHost + QStringLiteral("/oauth2/token");
    // Makes Dropbox issue a refresh token along with the access token; without one, refresh would
    // have nothing to send once the access token expires.
    request.extraParameters = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
    return request;
}

// Trades the refresh token for a new access token. The result carries only the access token and
// its expiry; no refresh token is set in it.
QCoro::Task<OAuthTokenReply> DropboxClient::refresh(CloudToken expired) {
    const QString key = settings().dropboxAppKey;
    const QString secret = settings().dropboxAppSecret;
    HttpClient client;
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = settings().dropboxApiHost + QStringLiteral("/oauth2/token");
    request.followRedirects = false;
    FormBody form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                  {QStringLiteral("refresh_token"), expired.refreshToken}};
    // A public client names itself in the form. With a secret, key and secret go into a Basic
    // header instead: key "app" and secret "s" are joined to "app:s" and sent as "YXBwOnM=".
    if (secret.isEmpty()) {
        form.push_back({QStringLiteral("client_id"), key});
    } else {
        request.headers.set(QStringLiteral("Authorization"),
                            QStringLiteral("Basic ") +
                                codec::base64Encode((key + QLatin1Char(':') + secret).toUtf8()));
    }
    request.body = std::move(form);
    // Taken before the request goes out, so the time on the way counts against the token and the
    // computed expiry is not later than the real one.
    const DateTime now = clock().now();
    const HttpResponse response = co_await client.send(std::move(request));
    nlohmann::json reply;
    try {
        reply = co_await decodeJsonBody(response.body);
    } catch (const AppError& e) {
        throwCloudReplyInvalid(e.message());
    }
    const nlohmann::json& top = cloudReply().object(reply, "reply");
    OAuthTokenReply out;
    out.accessToken = cloudReply().text(top, "access_token");
    // The upper bound keeps the multiplication below in range: 2^40 seconds is about 1.1e18
    // microseconds, under the 9.2e18 an int64 holds. An expires_in of 3600 adds 3,600,000,000
    // microseconds.
    const std::int64_t seconds =
        cloudReply()
            .optTruncated(JsonReader::member(top, "expires_in"), "expires_in", 0, std::int64_t{1} << 40)
            .value_or(kDefaultExpiresInSeconds);
    out.expiresAt = now.toUtc().addMicros(seconds * 1'000'000);
    co_return out;
}

QCoro::Task<QString> DropboxClient::upload(QByteArray content) {
    const QString token = co_await accessToken();
    nlohmann::ordered_json arg;
    arg["path"] =
        (kDropboxBackupFolder + QLatin1Char('/') + cloudBackupFileName(clock().now())).toStdString();
    // Backup names are exact only to the minute, so two uploads at 09:07 ask for the same path.
    // "add" never overwrites the first file, and autorename lets Dropbox store the second under a
    // changed name instead of refusing it.
    arg["mode"] = "add";
    arg["autorename"] = true;
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/files/upload");
    request.headers = bearerHeaders(token);
    request.headers.set(QStringLiteral("Dropbox-API-Arg"), compact(arg));
    request.body = RawBody{std::move(content), QStringLiteral("application/octet-stream")};
    HttpClient& client = http(settings().dropboxContentHost + QStringLiteral("/2"), m_content);
    const nlohmann::json reply = co_await jsonOf(client, std::move(request));
    // Dropbox accepts this id wherever it takes a path, so download can use it just like the path
    // that listBackups returns.
    co_return cloudReply().text(cloudReply().object(reply, "reply"), "id");
}

QCoro::Task<std::vector<CloudBackupEntry>> DropboxClient::listBackups() {
    const QString token = co_await accessToken();
    HttpClient& client = http(settings().dropboxApiHost + QStringLiteral("/2"), m_api);
    {
        // The folder is created first because listing a path that does not exist is an error at
        // Dropbox; a user without backups gets an empty list this way.
        HttpRequest create;
        create.method = QStringLiteral("POST");
        create.path = QStringLiteral("/files/create_folder_v2");
        create.headers = bearerHeaders(token);
        nlohmann::ordered_json body;
        body["path"] = kDropboxBackupFolder.toStdString();
        body["autorename"] = false;
        create.body = RawBody{QByteArray::fromStdString(body.dump()), QStringLiteral("application/json")};
        // 409: the folder is there already.
        create.validateStatus = [](int status) { return (status >= 200 && status < 300) || status == 409; };
        co_await client.send(std::move(create));
    }
    HttpRequest list;
    list.method = QStringLiteral("POST");
    list.path = QStringLiteral("/files/list_folder");
    list.headers = bearerHeaders(token);
    list.body = nlohmann::json{{"path", kDropboxBackupFolder.toStdString()}};
    const nlohmann::json reply = co_await jsonOf(client, std::move(list));
    const JsonReader& read = cloudReply();
    const nlohmann::json& top = read.object(reply, "reply");
    const nlohmann::json* entries = read.optArray(JsonReader::member(top, "entries"), "entries");
    std::vector<CloudBackupEntry> out;
    // One instant for the whole list: entries whose date is missing or unreadable all get it, so
    // they sort as new and keep the order of the reply among themselves.
    const DateTime now = clock().now();
    if (entries) {
        for (const nlohmann::json& e : *entries) {
            const nlohmann::json& entry = read.object(e, "entries");
            const std::optional<QString> name = read.optText(entry, "name");
            // Skips entries without a name and files that are not backups, before any of their
            // other fields is read.
            if (!name || !name->startsWith(kCloudBackupPrefix)) {
                continue;
            }
            read.optInt64(entry, "size");
            const std::optional<QString> modified = read.optText(entry, "client_modified");
            const std::optional<DateTime> at = modified ? DateTime::parseIso8601(*modified) : std::nullopt;
            // The lower-case path serves as the entry's id, and the name keeps its original
            // spelling for display.
            out.push_back({read.text(entry, "path_lower"), *name, at.value_or(now)});
        }
    }
    sortNewestFirst(out);
    co_return out;
}

// Takes the id of a list entry or of an upload and sends it as the path argument. The body comes
// back as raw bytes; whether it is a vault backup is for the caller to check.
QCoro::Task<QByteArray> DropboxClient::download(QString id) {
    const QString token = co_await accessToken();
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/files/download");
    request.headers = bearerHeaders(token);
    nlohmann::ordered_json arg;
    arg["path"] = id.toStdString();
    request.headers.set(QStringLiteral("Dropbox-API-Arg"), compact(arg));
    // Only an id is passed in, so the size limit and the deadline are the ones for an unknown
    // size.
    request.maxResponseBytes = downloadReplyLimit(std::nullopt); // a backup of unknown size
    request.deadlineMs = downloadDeadlineMs(std::nullopt);
    HttpClient& client = http(settings().dropboxContentHost + QStringLiteral("/2"), m_content);
    const HttpResponse response = co_await client.send(std::move(request));
    co_return response.body;
}

} // namespace kelvory
