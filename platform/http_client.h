#pragma once

#include "platform/app_error.h"
#include "platform/http_cancel_token.h"
#include "platform/http_headers.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kelvory {

namespace http_detail {
class Connections;
}

// How a request failed. The names are what error details and logs show.
enum class HttpErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse, // an answer whose status the request does not accept
    cancel,
    connectionError,
    responseTooLarge, // the body went over the request's limit; what arrived is dropped
    // Refused here, before or instead of going on: a request that cannot be sent as it stands
    // (an address that is not http(s), a header that would break the framing) ...
    invalidRequest,
    // ... a redirect this client does not follow (https to http, another scheme, too many) ...
    redirectRefused,
    // ... and an answer that does not read as HTTP/1.1 (its status line, its framing).
    malformedReply,
    proxyRefused,        // the proxy could not be reached or would not carry the request
    proxyAuthentication, // the proxy asks for credentials (407)
    unknown
};
QString httpErrorKindName(HttpErrorKind kind);

struct FormField {
    QString name;
    QString value;
};
using FormBody = std::vector<FormField>;

struct MultipartPart {
    QString name;
    QString fileName; // empty: a plain field
    QString contentType;
    QByteArray data;
};
using MultipartBody = std::vector<MultipartPart>;

struct RawBody {
    QByteArray data;
    QString contentType;
};

using HttpBody = std::variant<std::monostate, nlohmann::json, FormBody, MultipartBody, RawBody>;

// Form encoding in which every name and value is percent-encoded, "+" included.
QByteArray encodeForm(const FormBody& fields);

// The most a reply body may hold unless a request or its client says otherwise: the bound of
// every JSON read, so any JSON reply fits; what the vault's sync reply (the whole vault) may take.
inline constexpr qint64 kJsonReplyLimit = qint64{256} * 1024 * 1024;
// An API answer about some records (an item, a folder, a list of devices).
inline constexpr qint64 kApiReplyLimit = qint64{16} * 1024 * 1024;
// Answers small by nature: a token, an alias, a key.
inline constexpr qint64 kSmallReplyLimit = qint64{64} * 1024;
// A download whose size is not known ahead (an attachment without one, a cloud backup), and
// the most any download may announce for itself.
inline constexpr qint64 kDownloadReplyLimit = qint64{1024} * 1024 * 1024;

// The body limit of a download: the expected size plus the overhead its encoding may add,
// where the size is known; kDownloadReplyLimit otherwise and at most.
qint64 downloadReplyLimit(std::optional<qint64> expectedBytes, qint64 overheadBytes = 0);

// Whole-exchange deadlines, in milliseconds: an ordinary request; one whose answer is small by
// nature; one whose answer is the whole vault.
inline constexpr int kRequestDeadlineMs = 2 * 60 * 1000;
inline constexpr int kSmallReplyDeadlineMs = 60 * 1000;
inline constexpr int kLargeReplyDeadlineMs = 5 * 60 * 1000;
// A download of unknown size.
inline constexpr int kUnknownDownloadDeadlineMs = 60 * 60 * 1000;
// The rate a deadline allows for each byte of a known size, uploads and downloads alike: a
// slow mobile link's.
inline constexpr qint64 kSlowLinkBytesPerSecond = 16 * 1024;

// The deadline of a download: kRequestDeadlineMs and the time a slow link takes for the
// expected size, where it is known; kUnknownDownloadDeadlineMs otherwise.
int downloadDeadlineMs(std::optional<qint64> expectedBytes);

// A deadline that grows with what arrives: `baseMs` and the time a link of `bytesPerSecond`
// takes for `arrivedBytes` (none when the rate is zero).
qint64 scaledDeadlineMs(int baseMs, qint64 arrivedBytes, qint64 bytesPerSecond);

// The least progress an exchange must make: it fails when fewer than `bytes` went either way
// in the last `windowMs` (counted from its start on). Zero in either: no floor.
struct TransferFloor {
    qint64 bytes = 1024;
    int windowMs = 30 * 1000;
};

struct HttpRequest {
    QString method = QStringLiteral("GET");
    // Filled from the client's options when absent. The URL is the base URL followed by the
    // path as text; a path that is itself an http(s) URL stands alone.
    std::optional<QString> baseUrl;
    QString path;
    std::vector<std::pair<QString, QString>> query;
    HttpHeaders headers;
    HttpBody body;
    // Per-request markers read by interceptors ("dual_url_retry", "_isRetry").
    QVariantMap extras;
    // Milliseconds, 0 for none; absent ones are taken from the client's options. Each is
    // an inactivity limit of its phase: the send limit counts from the last byte that went out,
    // the receive limit from the last that came in.
    std::optional<int> connectTimeoutMs;
    std::optional<int> sendTimeoutMs;
    std::optional<int> receiveTimeoutMs;
    // The whole exchange (connecting, sending, every redirect, the answer's last byte), in
    // milliseconds, 0 for none; absent: the client's option. The body adds the time a slow
    // link takes to send it (kSlowLinkBytesPerSecond). Over it the request fails as
    // receiveTimeout (connectionTimeout while it is still connecting), as it does below the
    // floor.
    std::optional<int> deadlineMs;
    // Non-zero: the deadline grows by the time a link of this rate takes for what arrived
    // (scaledDeadlineMs), so a large answer that keeps coming is not cut at a fixed time; the
    // floor still ends one that stalls.
    qint64 deadlineGrowthBytesPerSecond = 0;
    std::optional<TransferFloor> minimumRate;
    // The largest body the reply may have, in bytes (once inflated); absent: the client's
    // option. Checked as the body arrives (and against an announced Content-Length or chunk
    // size before it does), so a reply that would go over it fails as responseTooLarge without
    // being held in memory; an announcement reserves nothing by itself.
    std::optional<qint64> maxResponseBytes;
    bool followRedirects = true;
    // Redirects followed only within the first URL's origin, as they always are for a request
    // with credentials; one elsewhere fails as badResponse.
    bool redirectsWithinOrigin = false;
    // Which statuses count as an answer; others fail as badResponse. Default: 2xx.
    std::function<bool(int)> validateStatus;
    std::shared_ptr<HttpCancelToken> cancelToken;

    QString urlText() const;
    bool extraFlag(const QString& key) const { return extras.value(key).toBool(); }
};

struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    HttpHeaders headers;
    QString url; // the full URL that was requested
};

// The failure code of each kind ("connection_timeout", "bad_response", "cancelled", ...).
QString httpFailureCode(HttpErrorKind kind);

// A failed request. The text form names the kind, the method, the URL and the status, never
// the headers or the body of the request; it is also the failure's detail.
class HttpError : public AppError {
public:
    HttpError(HttpErrorKind kind, HttpRequest request, std::optional<HttpResponse> response, QString message);
    HttpErrorKind kind() const noexcept { return m_kind; }
    const HttpRequest& request() const noexcept { return m_request; }
    const std::optional<HttpResponse>& response() const noexcept { return m_response; }
    std::optional<int> status() const;
    // The request's own reason, without the kind, method and URL.
    const QString& message() const noexcept { return m_reason; }
    // Whether a connection took the request, so the server may have read (and acted on) it
    // whatever the kind says; a request that never went out may be sent elsewhere.
    bool requestWentOut() const noexcept { return m_wentOut; }
    void setRequestWentOut(bool wentOut) noexcept { m_wentOut = wentOut; }

private:
    HttpErrorKind m_kind;
    HttpRequest m_request;
    std::optional<HttpResponse> m_response;
    QString m_reason;
    bool m_wentOut = false;
};

struct HttpClientOptions {
    QString baseUrl;
    HttpHeaders headers;
    int connectTimeoutMs = 0; // 0: none
    int sendTimeoutMs = 0;
    int receiveTimeoutMs = 0;
    int deadlineMs = kRequestDeadlineMs;
    TransferFloor minimumRate;
    qint64 maxResponseBytes = kJsonReplyLimit;
};

class HttpClient;

// Sees every failed request in the order added. Gives a response to complete the request
// with it, nothing to pass the error on, or throws an HttpError that replaces it.
using ErrorInterceptor =
    std::function<QCoro::Task<std::optional<HttpResponse>>(HttpClient& client, const HttpError& error)>;

// Decides whether a TLS server may be trusted. Called for every reply over TLS with the
// leaf certificate's DER bytes and whether the platform's verification accepted it;
// refusing fails the request as badCertificate.
using CertificateCheck = std::function<bool(const QByteArray& leafDer, bool platformTrusted)>;

// The one HTTP client of the app, on libcurl's multi interface driven by this thread's event
// loop (a socket notifier per connection and one timer; no thread per request). Each client
// has connections of its own (kept alive, at most a few per host, never shared with another
// client, so two clients with different TLS policies never share a connection the other has
// vetted), and its own timers for the connect, send and receive phases, so that a time-out, a
// cancellation and a refused connection stay distinguishable, and a deadline and a floor of
// progress for the whole exchange.
//
// curl frames, decodes (gzip) and reads the proxy settings; what stays here is what the app
// decides: the body is counted as it arrives (an announced length is checked, nothing is
// reserved), so a reply never holds more than its limit and curl's buffer; a body that ends
// before its length, its last chunk or (over TLS) its close_notify is a failure, never an
// answer; redirects are followed here, so a request with credentials never leaves its origin;
// and a request the server may act on (anything but GET, HEAD and OPTIONS) goes on a fresh
// connection, which curl never sends again on its own, so a change reaches the server once
// at most. A GET may be sent a second time, once, when a kept-alive connection dies before
// the answer.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientOptions& options() const { return m_options; }
    void addErrorInterceptor(ErrorInterceptor interceptor);
    void setCertificateCheck(CertificateCheck check);
    bool hasCertificateCheck() const { return static_cast<bool>(m_certificateCheck); }

    // Fills the request from the options, sends it, and runs the error interceptors on a
    // failure. Throws HttpError.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    QCoro::Task<HttpResponse> get(QString path, std::vector<std::pair<QString, QString>> query = {});
    QCoro::Task<HttpResponse> postJson(QString path, nlohmann::json body);
    QCoro::Task<HttpResponse> postForm(QString path, FormBody body);

    // The request as send() would transmit it, with the options applied.
    HttpRequest prepared(HttpRequest request) const;

private:
    QCoro::Task<HttpResponse> transmit(HttpRequest request);

    HttpClientOptions m_options;
    std::vector<ErrorInterceptor> m_errorInterceptors;
    CertificateCheck m_certificateCheck;
    std::shared_ptr<http_detail::Connections> m_connections;
    // False once the client is gone: a request resumed after that touches none of its members.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Whether a failure means the server could not be reached, so that cached data may stand
// in: an HttpError of the kinds connection error, connection time-out, receive time-out or
// unknown. A send time-out, a bad certificate, an error status, a cancellation, a body over
// its limit and any error that does not come from the HTTP client are not.
bool isTransportFailure(const std::exception& failure);

// SHA-256 of DER bytes as 64 lower-case hexadecimal digits.
QString certificateSha256Hex(const QByteArray& der);

// Parses a reply body as JSON; bodies above a size threshold are parsed on a worker thread
// so a large sync reply does not stall the UI. Bad JSON fails as its AppError ("json_invalid", ...).
QCoro::Task<nlohmann::json> decodeJsonBody(QByteArray body);

} // namespace kelvory
