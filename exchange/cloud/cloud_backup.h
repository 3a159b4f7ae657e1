#pragma once

#include "platform/app_error.h"
#include "platform/date_time.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <array>
#include <optional>
#include <vector>

namespace kelvory {

// The cloud storage services a standalone vault can be backed up to. The order is the order of
// every map, status query and list of tiles.
enum class CloudProviderType { googleDrive, oneDrive, dropbox, mega, iCloud };

inline constexpr std::array<CloudProviderType, 5> kCloudProviderTypes{
    CloudProviderType::googleDrive, CloudProviderType::oneDrive, CloudProviderType::dropbox,
    CloudProviderType::mega, CloudProviderType::iCloud};

QString cloudProviderName(CloudProviderType kind);        // "googleDrive"
QString cloudProviderText(CloudProviderType kind);        // "CloudProviderType.googleDrive"
QString cloudProviderDisplayName(CloudProviderType kind); // "Google Drive", the same in every language
QString cloudCredentialKey(CloudProviderType kind);       // "cloud_google"

// One backup file in the cloud. `id` is what the provider fetches the file by again.
struct CloudBackupEntry {
    QString id;
    QString name;
    DateTime modified;
    bool operator==(const CloudBackupEntry&) const = default;
};

// The OAuth credentials of one provider.
struct CloudToken {
    QString accessToken;
    QString refreshToken;
    DateTime expiresAt;
    bool operator==(const CloudToken&) const = default;
};

// The stored form: {"access_token", "refresh_token", "expires_at"} in this order, the expiry
// written in UTC so a change of the time zone or of daylight saving time cannot move it. An
// expiry without a zone (as older entries have it) reads as local time.
QString cloudTokenJson(const CloudToken& token);
// The record from the three keys; none when one is missing, not a text, or the date does not read.
std::optional<CloudToken> parseCloudToken(const QString& json);

// How long before its expiry a token is refreshed, so a request started just before the
// instant does not reach the service with a token that expired on the way.
inline constexpr std::int64_t kCloudTokenRefreshMarginSeconds = 60;
bool isCloudTokenExpired(const CloudToken& token, const DateTime& now);

// "Authorization: Bearer <token>".
HttpHeaders bearerHeaders(const QString& accessToken);

// "kelvory_backup_" + "2025-03-05_09-07" (local time) + ".db".
QString backupTimestamp(const DateTime& localNow);
QString cloudBackupFileName(const DateTime& localNow);
inline const QString kCloudBackupPrefix = QStringLiteral("kelvory_backup_");

// Where each service answers and who the app is to it. The client ids are public: the app is a
// public OAuth client (PKCE, no secret built in). An id still of the placeholder form "YOUR_..."
// leaves its provider unconfigured and hidden. The build may set the ids (CMake cache variables
// KELVORY_GOOGLE_CLIENT_ID, KELVORY_MICROSOFT_CLIENT_ID, KELVORY_DROPBOX_APP_KEY).
struct CloudServiceSettings {
    QString dropboxApiHost = QStringLiteral("https://api.dropboxapi.com");
    QString dropboxContentHost = QStringLiteral("https://content.dropboxapi.com");
    QString dropboxWebHost = QStringLiteral("https://www.dropbox.com");
    QString dropboxAppKey;
    // Empty for a public client; a confidential deployment may set one (never built in).
    QString dropboxAppSecret;

    QString googleApiHost = QStringLiteral("https://www.googleapis.com");
    QString googleAccountsHost = QStringLiteral("https://accounts.google.com");
    QString googleTokenHost = QStringLiteral("https://oauth2.googleapis.com");
    QString googleClientId;

    QString graphHost = QStringLiteral("https://graph.microsoft.com");
    QString microsoftLoginHost = QStringLiteral("https://login.microsoftonline.com");
    QString microsoftClientId;

    QString megaApiHost = QStringLiteral("https://g.api.mega.co.nz");

    // How long the browser sign-in may take before the app stops waiting for its redirect.
    int oauthSignInTimeoutMs = 5 * 60 * 1000;
    // The time-outs of the storage clients.
    int connectTimeoutMs = 15'000;
    int receiveTimeoutMs = 60'000;

    CloudServiceSettings();
};
extern const Provider<CloudServiceSettings> cloudServiceSettingsProvider;

bool isCloudProviderConfigured(CloudProviderType kind, const CloudServiceSettings& settings);

// The failures of the cloud clients. Each is an AppError with one of these codes; the detail
// names the provider or what did not match, never a token.
[[noreturn]] void throwNotAuthenticated(CloudProviderType kind); // "cloud_not_authenticated"
[[noreturn]] void throwCloudReplyInvalid(const QString& detail); // "cloud_reply_invalid"

// What every provider client offers. Every operation fails by throwing.
class CloudBackupProvider {
public:
    virtual ~CloudBackupProvider() = default;
    virtual CloudProviderType kind() const = 0;
    // Obtains credentials from the user and the service and stores them.
    virtual QCoro::Task<> connect() = 0;
    // Forgets the stored credentials; nothing in the cloud is touched.
    virtual QCoro::Task<> disconnect() = 0;
    // Whether readable credentials are stored; never asks the service.
    virtual QCoro::Task<bool> isConnected() = 0;
    // Uploads the bytes as a new backup under a new name; the service's id of the new file.
    virtual QCoro::Task<QString> upload(QByteArray content) = 0;
    // Newest first.
    virtual QCoro::Task<std::vector<CloudBackupEntry>> listBackups() = 0;
    // The whole content of the backup with that id.
    virtual QCoro::Task<QByteArray> download(QString id) = 0;
};

// iCloud Drive has no interface on this platform: every operation but isConnected fails with
// "cloud_unsupported" ("iCloud Drive is only available on iOS and macOS").
class ICloudDriveClient final : public CloudBackupProvider {
public:
    CloudProviderType kind() const override { return CloudProviderType::iCloud; }
    QCoro::Task<> connect() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<bool> isConnected() override;
    QCoro::Task<QString> upload(QByteArray content) override;
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups() override;
    QCoro::Task<QByteArray> download(QString id) override;
};

// Newest first by `modified`; entries of the same instant keep their order.
void sortNewestFirst(std::vector<CloudBackupEntry>& entries);

} // namespace kelvory
