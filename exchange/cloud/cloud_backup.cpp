/*
 * Holds what the cloud backup clients share: the names and keys of a provider, the stored form of
 * its token, the naming and ordering of backups, and the errors they raise. A token goes out
 * through cloudTokenJson and comes back through parseCloudToken, which has to accept what the
 * former writes; isCloudTokenExpired then judges it against a time the caller passes in. The app
 * ids are fixed at build time, travel in CloudServiceSettings and decide whether a provider counts
 * as configured. The iCloud client is complete in itself and refuses every operation that would
 * need the service.
 */
#include "exchange/cloud/cloud_backup.h"

#include "platform/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#ifndef KELVORY_GOOGLE_CLIENT_ID
#define KELVORY_GOOGLE_CLIENT_ID "YOUR_GOOGLE_CLIENT_ID"
#endif
#ifndef KELVORY_MICROSOFT_CLIENT_ID
#define KELVORY_MICROSOFT_CLIENT_ID "YOUR_MICROSOFT_CLIENT_ID"
#endif
#ifndef KELVORY_DROPBOX_APP_KEY
#define KELVORY_DROPBOX_APP_KEY "YOUR_DROPBOX_APP_KEY"
#endif

namespace kelvory {

QString cloudProviderName(CloudProviderType kind) {
    switch (kind) {
    case CloudProviderType::googleDrive:
        return QStringLiteral("googleDrive");
    case CloudProviderType::oneDrive:
        return QStringLiteral("oneDrive");
    case CloudProviderType::dropbox:
        return QStringLiteral("dropbox");
    case CloudProviderType::mega:
        return QStringLiteral("mega");
    case CloudProviderType::iCloud:
        break;
    }
    // Reached by iCloud through its break, and by a value outside the enum, so the function
    // returns on every path.
    return QStringLiteral("iCloud");
}

QString cloudProviderText(CloudProviderType kind) {
    return QStringLiteral("CloudProviderType.") + cloudProviderName(kind);
}

QString cloudProviderDisplayName(CloudProviderType kind) {
    switch (kind) {
    case CloudProviderType::googleDrive:
        return QStringLiteral("Google Drive");
    case CloudProviderType::oneDrive:
        return QStringLiteral("OneDrive");
    case CloudProviderType::dropbox:
        return QStringLiteral("Dropbox");
    case CloudProviderType::mega:
        return QStringLiteral("MEGA");
    case CloudProviderType::iCloud:
        break;
    }
    return QStringLiteral("iCloud Drive");
}

QString cloudCredentialKey(CloudProviderType kind) {
    switch (kind) {
    case CloudProviderType::googleDrive:
        return QStringLiteral("cloud_google");
    case CloudProviderType::oneDrive:
        return QStringLiteral("cloud_onedrive");
    case CloudProviderType::dropbox:
        return QStringLiteral("cloud_dropbox");
    case CloudProviderType::mega:
        return QStringLiteral("cloud_mega");
    case CloudProviderType::iCloud:
        break;
    }
    return QStringLiteral("cloud_icloud");
}

// The three keys must stay those parseCloudToken looks up. The expiry is turned to UTC first, so
// the stored text does not depend on the machine's time zone.
QString cloudTokenJson(const CloudToken& token) {
    nlohmann::ordered_json j;
    j["access_token"] = token.accessToken.toStdString();
    j["refresh_token"] = token.refreshToken.toStdString();
    j["expires_at"] = token.expiresAt.toUtc().toIso8601().toStdString();
    return QString::fromStdString(j.dump());
}

// All or nothing: text that does not parse, a value that is not an object, a missing or non-string
// member, or an unreadable date each give nullopt. Further members are ignored, and empty token
// strings are accepted.
std::optional<CloudToken> parseCloudToken(const QString& json) {
    nlohmann::json j;
    try {
        j = parseBoundedJson(json.toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) {
        return std::nullopt;
    }
    const auto textOf = [&j](const char* key) -> std::optional<QString> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) {
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };
    const auto access = textOf("access_token");
    const auto refresh = textOf("refresh_token");
    const auto expires = textOf("expires_at");
    if (!access || !refresh || !expires) {
        return std::nullopt;
    }
    const std::optional<DateTime> at = DateTime::parseIso8601(*expires);
    if (!at) {
        return std::nullopt;
    }
    return CloudToken{*access, *refresh, *at};
}

// Counts a token as expired a margin early, so it is not sent just before it lapses. Were the
// margin 60 seconds, a token expiring at 12:00:00 would still be good at 11:59:00 and expired
// right after.
bool isCloudTokenExpired(const CloudToken& token, const DateTime& now) {
    return now.addMicros(kCloudTokenRefreshMarginSeconds * 1'000'000).isAfter(token.expiresAt);
}

HttpHeaders bearerHeaders(const QString& accessToken) {
    HttpHeaders headers;
    headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    return headers;
}

// Local time to the minute, padded with zeros: 7 March 2024, 9:05 gives "2024-03-07_09-05". The
// time has a hyphen because Windows allows no colon in file names. Two calls within the same
// minute give the same text.
QString backupTimestamp(const DateTime& localNow) {
    const DateTime::Fields f = localNow.toLocal().fields();
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QString::number(f.year) + QLatin1Char('-') + two(f.month) + QLatin1Char('-') + two(f.day) +
           QLatin1Char('_') + two(f.hour) + QLatin1Char('-') + two(f.minute);
}

QString cloudBackupFileName(const DateTime& localNow) {
    return kCloudBackupPrefix + backupTimestamp(localNow) + QStringLiteral(".db");
}

// QStringLiteral needs a literal, so a build that defines one of these macros has to include the
// quotes.
CloudServiceSettings::CloudServiceSettings()
    : dropboxAppKey(QStringLiteral(KELVORY_DROPBOX_APP_KEY)),
      googleClientId(QStringLiteral(KELVORY_GOOGLE_CLIENT_ID)),
      microsoftClientId(QStringLiteral(KELVORY_MICROSOFT_CLIENT_ID)) {}

const Provider<CloudServiceSettings> cloudServiceSettingsProvider{
    "cloudServiceSettingsProvider",
    [](ProviderContainer&) { return std::make_shared<CloudServiceSettings>(); }};

bool isCloudProviderConfigured(CloudProviderType kind, const CloudServiceSettings& settings) {
    // An empty id, or one that still starts with YOUR_ like the defaults above, counts as not
    // configured.
    const auto configured = [](const QString& id) {
        return !id.isEmpty() && !id.startsWith(QLatin1String("YOUR_"));
    };
    switch (kind) {
    case CloudProviderType::googleDrive:
        return configured(settings.googleClientId);
    case CloudProviderType::oneDrive:
        return configured(settings.microsoftClientId);
    case CloudProviderType::dropbox:
        return configured(settings.dropboxAppKey);
    case CloudProviderType::mega:
    case CloudProviderType::iCloud:
        break;
    }
    // MEGA and iCloud have no app id in the settings, so nothing can be lacking. For iCloud, true
    // does not mean usable: its connect still throws "cloud_unsupported".
    return true;
}

void throwNotAuthenticated(CloudProviderType kind) {
    throw AppError(QStringLiteral("cloud_not_authenticated"),
                   QStringLiteral("Not authenticated with ") + (kind == CloudProviderType::googleDrive
                                                                    ? QStringLiteral("Google Drive")
                                                                    : cloudProviderDisplayName(kind)));
}

void throwCloudReplyInvalid(const QString& detail) {
    throw AppError(QStringLiteral("cloud_reply_invalid"), detail);
}

namespace {
[[noreturn]] void unsupported() {
    throw AppError(QStringLiteral("cloud_unsupported"),
                   QStringLiteral("iCloud Drive is only available on iOS and macOS"));
}
} // namespace

// The co_return is never reached, but it makes this a coroutine: the exception is then kept in the
// task and rethrown where the caller awaits it, not at the call. The same holds for upload,
// listBackups and download below.
QCoro::Task<> ICloudDriveClient::connect() {
    unsupported();
    co_return;
}

QCoro::Task<> ICloudDriveClient::disconnect() {
    co_return; // nothing is ever stored
}

// Answers rather than throws, so asking for the state of iCloud needs no error handling.
QCoro::Task<bool> ICloudDriveClient::isConnected() {
    co_return false;
}

QCoro::Task<QString> ICloudDriveClient::upload(QByteArray) {
    unsupported();
    co_return QString();
}

QCoro::Task<std::vector<CloudBackupEntry>> ICloudDriveClient::listBackups() {
    unsupported();
    co_return {};
}

QCoro::Task<QByteArray> ICloudDriveClient::download(QString) {
    unsupported();
    co_return {};
}

// Entries with equal times keep the order they came in: 10:00 (a), 12:00, 10:00 (b) becomes 12:00,
// a, b. The comparison must stay strict, since std::stable_sort requires that an entry never sorts
// before its equal.
void sortNewestFirst(std::vector<CloudBackupEntry>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const CloudBackupEntry& a, const CloudBackupEntry& b) { return a.modified.isAfter(b.modified); });
}

} // namespace kelvory
