/*
 * Sends the device requests and reads their replies. Two kinds of header set are in use: this
 * device's own status and acknowledgement go out with its identifier, while the list and the
 * orders on a device carry the account's bearer token. Each call takes the client from the shared
 * holder when it needs it. Replies go through the readers of device records and status, whose
 * exceptions reach the caller.
 */
#include "account/devices_repository.h"

#include "account/account_requests.h"

#include "core/secure_storage.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "session/server/http_clients.h"
#include "session/vault/vault_requests.h"

namespace kelvory {

namespace {

const QString kDeviceIdHeader = QStringLiteral("X-Kelvory-Device-Id");
// Carries the same error code as the reader of single records, so a bad list and a bad entry look
// alike to the caller.
constexpr JsonReader kReadList("invalid_device_record");

QString devicePath(const QString& id) {
    return QStringLiteral("/api/devices/") + pathSegment(id);
}

// Whether a failed status request means "no status here" rather than a fault worth reporting.
bool meansNoStatus(const HttpError& e) {
    const std::optional<int> status = e.status();
    if (status && (*status == 404 || *status == 405 || *status == 400)) {
        return true;
    }
    // A failure of another kind gives false, and fetchOwnDeviceStatus then throws it on to its
    // caller.
    return e.kind() == HttpErrorKind::connectionError || e.kind() == HttpErrorKind::connectionTimeout ||
           e.kind() == HttpErrorKind::unknown;
}

} // namespace

DevicesRepository::DevicesRepository(std::shared_ptr<ApiClientHolder> api,
                                     std::shared_ptr<const SessionSecrets> storage)
    : m_api(std::move(api)), m_storage(std::move(storage)) {}

QCoro::Task<HttpHeaders> DevicesRepository::deviceHeaders() const {
    const std::optional<QString> id = co_await m_storage->readDeviceIdentifier();
    HttpHeaders h;
    // Without a stored identifier the request still goes out, only without the header that names
    // the device.
    if (id) {
        h.set(kDeviceIdHeader, *id);
    }
    h.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    co_return h;
}

QCoro::Task<std::optional<DeviceStatus>> DevicesRepository::fetchOwnDeviceStatus() const {
    HttpHeaders headers = co_await deviceHeaders();
    HttpRequest request =
        accountRequest(QStringLiteral("GET"), QStringLiteral("/api/devices/me/status"), std::move(headers));
    // A wipe order counts only as the configured server's own answer: a redirect elsewhere
    // is a failure, never followed.
    request.followRedirects = false;
    // Held in the coroutine so that the client outlives the wait, even if the holder moves on to
    // another one.
    const std::shared_ptr<HttpClient> client = m_api->client();
    std::optional<HttpResponse> response;
    try {
        response = co_await client->send(std::move(request));
    } catch (const HttpError& e) {
        if (meansNoStatus(e)) {
            co_return std::nullopt;
        }
        throw;
    }
    if (response->body.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    const nlohmann::json reply = co_await decodeJsonBody(response->body);
    DeviceStatus status = readDeviceStatus(reply);
    // An https reply has passed the client's certificate check (the pin when one is set).
    status.overVerifiedTls = response->url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    std::optional<DeviceStatus> out = status;
    co_return out;
}

QCoro::Task<bool> DevicesRepository::acknowledgeWipe() const {
    // The try also covers reading the identifier, so a failing store gives false just as a failing
    // request does.
    try {
        HttpHeaders headers = co_await deviceHeaders();
        HttpRequest request = accountRequest(QStringLiteral("POST"),
                                             QStringLiteral("/api/devices/me/wipe-ack"), std::move(headers));
        const std::shared_ptr<HttpClient> client = m_api->client();
        // The reply's body is not looked at: a send that returns without an exception counts as
        // acknowledged.
        co_await client->send(std::move(request));
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("DevicesRepository"), QStringLiteral("wipe-ack failed: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<QList<DeviceInfo>> DevicesRepository::fetchDevices() const {
    // Comes first because it throws when no token is stored, which ends the call before a request
    // is made.
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    // The one request that names this device too, so that the server can mark it.
    const std::optional<QString> id = co_await m_storage->readDeviceIdentifier();
    if (id) {
        headers.set(kDeviceIdHeader, *id);
    }
    const auto reply = co_await sendForJson(
        m_api->client(),
        accountRequest(QStringLiteral("GET"), QStringLiteral("/api/devices"), std::move(headers)));
    QList<DeviceInfo> devices;
    // An empty body and a reply without the array both give an empty list; the caller cannot tell
    // them from an account without devices.
    if (!reply) {
        co_return devices;
    }
    const nlohmann::json* list =
        kReadList.optArray(eitherKey(kReadList.object(*reply, "reply"), "Data", "data"), "data");
    if (!list) {
        co_return devices;
    }
    for (const nlohmann::json& element : *list) {
        // One bad record throws and discards those already read; the list is returned whole or not
        // at all.
        devices << readDeviceInfo(element);
    }
    co_return devices;
}

QCoro::Task<> DevicesRepository::deleteDevice(QString id) const {
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    const std::shared_ptr<HttpClient> client = m_api->client();
    co_await client->send(accountRequest(QStringLiteral("DELETE"), devicePath(id), std::move(headers)));
}

QCoro::Task<std::optional<DeviceInfo>> DevicesRepository::requestDeviceWipe(QString id) const {
    // Not a coroutine itself: it hands back wipeOrder's task, which is sound because wipeOrder
    // takes its arguments by value and keeps them in its own frame.
    return wipeOrder(QStringLiteral("POST"), std::move(id));
}

QCoro::Task<std::optional<DeviceInfo>> DevicesRepository::cancelDeviceWipe(QString id) const {
    return wipeOrder(QStringLiteral("DELETE"), std::move(id));
}

// Orders and withdrawals share one path and differ only in the method: for id "7", POST on
// "/api/devices/7/wipe" asks for a wipe and DELETE takes it back.
QCoro::Task<std::optional<DeviceInfo>> DevicesRepository::wipeOrder(QString method, QString id) const {
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    const auto reply =
        co_await sendForJson(m_api->client(), accountRequest(method, devicePath(id) + QStringLiteral("/wipe"),
                                                             std::move(headers)));
    if (!reply) {
        co_return std::nullopt;
    }
    // A reply that has a body must be a full device record, or this throws. By then the server has
    // already answered the order, so an exception here does not mean that the order was refused.
    std::optional<DeviceInfo> device = readDeviceInfo(*reply);
    co_return device;
}

const Provider<DevicesRepository> DevicesRepositoryProvider{
    "DevicesRepositoryProvider", [](ProviderContainer& c) {
        return std::make_shared<DevicesRepository>(c.read(ApiClientProvider), c.read(SecureStorageProvider));
    }};

} // namespace kelvory
