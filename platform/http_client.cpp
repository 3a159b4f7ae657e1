/*
 * Turns a description of a request into one HTTP exchange, and the way that exchange ends into a
 * response or an HttpError. A call to send() fills the gaps in the request from the client's
 * options; transmit() then builds the transport's plan, starts the exchange and suspends until it
 * has ended, after which the result is judged. A failure comes back to send(), which offers it to
 * the interceptors before throwing it. These coroutines can outlive the client, so they hold a
 * shared flag that the destructor clears and test it once the exchange is over. The remaining
 * functions encode bodies, derive size limits and deadlines, and decode JSON replies.
 */
#include "platform/http_client.h"

#include "platform/bounded_json.h"
#include "platform/http_transport.h"
#include "platform/worker_job.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace kelvory {

// The switch has no default, so a compiler can warn when a new kind is left out. A value that
// matches no case leaves the switch and reads as "unknown".
QString httpErrorKindName(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case HttpErrorKind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case HttpErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case HttpErrorKind::badCertificate:
        return QStringLiteral("badCertificate");
    case HttpErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case HttpErrorKind::cancel:
        return QStringLiteral("cancel");
    case HttpErrorKind::connectionError:
        return QStringLiteral("connectionError");
    case HttpErrorKind::responseTooLarge:
        return QStringLiteral("responseTooLarge");
    case HttpErrorKind::invalidRequest:
        return QStringLiteral("invalidRequest");
    case HttpErrorKind::redirectRefused:
        return QStringLiteral("redirectRefused");
    case HttpErrorKind::malformedReply:
        return QStringLiteral("malformedReply");
    case HttpErrorKind::proxyRefused:
        return QStringLiteral("proxyRefused");
    case HttpErrorKind::proxyAuthentication:
        return QStringLiteral("proxyAuthentication");
    case HttpErrorKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Removing first keeps one entry per name, whatever its letter case. The new entry goes to the
// end, so replacing a header also moves it behind the others in the order they are sent.
void HttpHeaders::set(const QString& name, const QString& value) {
    remove(name);
    m_entries.emplace_back(name, value);
}

// An absent header gives nullopt, which callers can tell from a header that is present with an
// empty value.
std::optional<QString> HttpHeaders::value(const QString& name) const {
    for (const auto& [n, v] : m_entries) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return std::nullopt;
}

void HttpHeaders::remove(const QString& name) {
    std::erase_if(m_entries, [&](const auto& e) { return e.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Spaces become %20 and a plus becomes %2B, so a="1+2" and b="x y" give "a=1%2B2&b=x%20y".
QByteArray encodeForm(const FormBody& fields) {
    QByteArray out;
    for (const auto& f : fields) {
        // An empty buffer marks the first field. Even a field with an empty name and value writes
        // "=", so the separator is not lost after it.
        if (!out.isEmpty()) {
            out += '&';
        }
        out += QUrl::toPercentEncoding(f.name);
        out += '=';
        out += QUrl::toPercentEncoding(f.value);
    }
    return out;
}

void HttpCancelToken::cancel() {
    // The flag is set before the signal goes out, so a slot that calls cancel() again finds it set
    // and the signal is emitted once at most.
    if (!m_cancelled) {
        m_cancelled = true;
        emit cancelled();
    }
}

// Base URL and path are joined as plain text: no slash is added or removed between them, so one of
// the two has to bring it. With an absolute path the base URL is ignored, though the query is
// still appended.
QString HttpRequest::urlText() const {
    const bool absolute = path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                          path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    QString url = absolute ? path : baseUrl.value_or(QString()) + path;
    if (!query.empty()) {
        QByteArray q;
        for (const auto& [k, v] : query) {
            if (!q.isEmpty()) {
                q += '&';
            }
            q += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
        }
        // A path may already bring a query of its own: "/items?x=1" with the pair k="a b" becomes
        // "/items?x=1&k=a%20b", while "/items" becomes "/items?k=a%20b".
        url +=
            (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + QString::fromLatin1(q);
    }
    return url;
}

// These codes can't be derived from httpErrorKindName() by changing the spelling: cancel gives
// "cancelled", proxyAuthentication gives "proxy_authentication_required" and unknown gives
// "network_error". A new kind needs an entry in both functions.
QString httpFailureCode(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::connectionTimeout:
        return QStringLiteral("connection_timeout");
    case HttpErrorKind::sendTimeout:
        return QStringLiteral("send_timeout");
    case HttpErrorKind::receiveTimeout:
        return QStringLiteral("receive_timeout");
    case HttpErrorKind::badCertificate:
        return QStringLiteral("bad_certificate");
    case HttpErrorKind::badResponse:
        return QStringLiteral("bad_response");
    case HttpErrorKind::cancel:
        return QStringLiteral("cancelled");
    case HttpErrorKind::connectionError:
        return QStringLiteral("connection_error");
    case HttpErrorKind::responseTooLarge:
        return QStringLiteral("response_too_large");
    case HttpErrorKind::invalidRequest:
        return QStringLiteral("invalid_request");
    case HttpErrorKind::redirectRefused:
        return QStringLiteral("redirect_refused");
    case HttpErrorKind::malformedReply:
        return QStringLiteral("malformed_reply");
    case HttpErrorKind::proxyRefused:
        return QStringLiteral("proxy_refused");
    case HttpErrorKind::proxyAuthentication:
        return QStringLiteral("proxy_authentication_required");
    case HttpErrorKind::unknown:
        break;
    }
    return QStringLiteral("network_error");
}

namespace {
// A refused status reads like "HttpError [badResponse] GET", the URL, then "status 404: status
// 404", since the reason repeats the status. The URL includes the encoded query, so whatever a
// caller puts there shows in the failure's text.
QString httpErrorText(HttpErrorKind kind, const HttpRequest& request,
                      const std::optional<HttpResponse>& response, const QString& message) {
    QString text = QStringLiteral("HttpError [") + httpErrorKindName(kind) + QStringLiteral("] ") +
                   request.method + QLatin1Char(' ') + request.urlText();
    if (response) {
        text += QStringLiteral(" status ") + QString::number(response->statusCode);
    }
    if (!message.isEmpty()) {
        text += QStringLiteral(": ") + message;
    }
    return text;
}
} // namespace

// The base class is initialized before the members, so both texts are built while request,
// response and message are still whole; the moves into the members come afterwards.
HttpError::HttpError(HttpErrorKind kind, HttpRequest request, std::optional<HttpResponse> response,
                     QString message)
    : AppError(httpFailureCode(kind), httpErrorText(kind, request, response, message),
               httpErrorText(kind, request, response, message).toStdString()),
      m_kind(kind), m_request(std::move(request)), m_response(std::move(response)),
      m_reason(std::move(message)) {}

// There is a status only when the failure carries a response, as a refused status does. Time-outs,
// broken connections and oversized replies give nullopt.
std::optional<int> HttpError::status() const {
    if (m_response) {
        return m_response->statusCode;
    }
    return std::nullopt;
}

// The overhead is taken off the cap before the comparison and added back after it, so the sum
// can't pass kDownloadReplyLimit or overflow on a huge announced size. For example, 1000 expected
// bytes with 100 of overhead allow 1100, and an announced 2 GiB is cut to 1 GiB in total. A
// negative size counts as unknown.
qint64 downloadReplyLimit(std::optional<qint64> expectedBytes, qint64 overheadBytes) {
    if (!expectedBytes || *expectedBytes < 0) {
        return kDownloadReplyLimit;
    }
    return std::min(*expectedBytes, kDownloadReplyLimit - overheadBytes) + overheadBytes;
}

namespace {
// Bounds the upper end only: 3,000,000,000 becomes 2,147,483,647 instead of wrapping in the cast.
// The callers here pass values that are not negative.
int clampedMs(qint64 ms) {
    return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}
} // namespace

// With a base of 120,000 ms and a rate of 16,384 bytes per second, 1 MiB that has arrived adds
// 64,000 ms and gives 184,000. The rate is tested first because it is the divisor.
qint64 scaledDeadlineMs(int baseMs, qint64 arrivedBytes, qint64 bytesPerSecond) {
    if (bytesPerSecond <= 0 || arrivedBytes <= 0) {
        return baseMs;
    }
    return baseMs + arrivedBytes * 1000 / bytesPerSecond;
}

int downloadDeadlineMs(std::optional<qint64> expectedBytes) {
    if (!expectedBytes || *expectedBytes < 0) {
        return kUnknownDownloadDeadlineMs;
    }
    // 16 MiB at the slow link's 16 KiB per second takes 1,024,000 ms; with the base of 120,000 the
    // deadline is 1,144,000 ms, about 19 minutes.
    return clampedMs(kRequestDeadlineMs + *expectedBytes * 1000 / kSlowLinkBytesPerSecond);
}

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options)), m_connections(std::make_shared<http_detail::Connections>()) {}

// The flag is cleared before the connections close, so a request that resumes during or after the
// close already reads it as false and stays away from the members. The requests hold the flag
// through their own shared pointers, so it is still there to read once the client is gone.
HttpClient::~HttpClient() {
    *m_alive = false;
    m_connections->close();
}

// send() copies the list when a request fails, so an interceptor added now also sees failures of
// requests already under way, but not a failure whose interceptors are already running.
void HttpClient::addErrorInterceptor(ErrorInterceptor interceptor) {
    m_errorInterceptors.push_back(std::move(interceptor));
}

void HttpClient::setCertificateCheck(CertificateCheck check) {
    m_certificateCheck = std::move(check);
}

// Only absent settings are filled. An explicit 0 is present and stays, which is how one request
// switches off a time-out the client sets. Applying this again changes nothing, so a request taken
// from an HttpError keeps the base URL it was first given unless the caller replaces it.
HttpRequest HttpClient::prepared(HttpRequest request) const {
    if (!request.baseUrl) {
        request.baseUrl = m_options.baseUrl;
    }
    for (const auto& [name, value] : m_options.headers.entries()) {
        if (!request.headers.contains(name)) {
            request.headers.set(name, value);
        }
    }
    if (!request.connectTimeoutMs) {
        request.connectTimeoutMs = m_options.connectTimeoutMs;
    }
    if (!request.sendTimeoutMs) {
        request.sendTimeoutMs = m_options.sendTimeoutMs;
    }
    if (!request.receiveTimeoutMs) {
        request.receiveTimeoutMs = m_options.receiveTimeoutMs;
    }
    if (!request.deadlineMs) {
        request.deadlineMs = m_options.deadlineMs;
    }
    if (!request.minimumRate) {
        request.minimumRate = m_options.minimumRate;
    }
    if (!request.maxResponseBytes) {
        request.maxResponseBytes = m_options.maxResponseBytes;
    }
    return request;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    request = prepared(std::move(request));
    // Copied before the first suspension, because m_alive itself can't be read once the client has
    // been destroyed.
    const std::shared_ptr<const bool> alive = m_alive;
    std::optional<HttpError> failure;
    try {
        co_return co_await transmit(request);
    } catch (const HttpError& e) {
        // The failure is carried out of the handler because a coroutine may not use co_await
        // inside a catch block, and the interceptors have to be awaited. Exceptions of other types
        // are not caught here and skip the interceptors.
        failure = e;
    }
    if (!*alive) {
        throw *failure; // its interceptors went with it
    }

    // Copied: an interceptor may add interceptors while it runs.
    const auto interceptors = m_errorInterceptors;
    // The interceptors are handed the same original failure one after another, and the first
    // response ends the loop. An exception thrown by one leaves send() at once, so later ones
    // don't run. An interceptor that calls send() on the client starts this whole sequence again
    // for its new request, so a retry needs a marker of its own to stop.
    for (const auto& interceptor : interceptors) {
        std::optional<HttpResponse> resolved = co_await interceptor(*this, *failure);
        if (resolved) {
            co_return std::move(*resolved);
        }
    }
    throw *failure;
}

// Like the two POST helpers below, this leaves the base URL, time-outs and limits unset so that
// send() takes them from the options. Callers that need other values build an HttpRequest
// themselves.
QCoro::Task<HttpResponse> HttpClient::get(QString path, std::vector<std::pair<QString, QString>> query) {
    HttpRequest r;
    r.path = std::move(path);
    r.query = std::move(query);
    co_return co_await send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::postJson(QString path, nlohmann::json body) {
    HttpRequest r;
    r.method = QStringLiteral("POST");
    r.path = std::move(path);
    r.body = std::move(body);
    co_return co_await send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::postForm(QString path, FormBody body) {
    HttpRequest r;
    r.method = QStringLiteral("POST");
    r.path = std::move(path);
    r.body = std::move(body);
    co_return co_await send(std::move(r));
}

namespace {

// A boundary of letters, digits and a hyphen (well within RFC 2046's 70 characters), and
// quoted where it is named all the same: parsers that read media types strictly take only a
// token or a quoted string there.
QByteArray multipartBoundary() {
    // Six random 32-bit words are 24 bytes, or 48 hexadecimal digits; with the eight characters of
    // the prefix the boundary is 56 long. The parts are not searched for it: its randomness is
    // what keeps it from turning up in their data.
    std::array<quint32, 6> words{};
    QRandomGenerator::global()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return "kelvory-" +
           QByteArray(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(sizeof(words)))
               .toHex();
}

// Every line of the framing ends in CRLF. A list without parts gives just the closing delimiter.
QByteArray encodeMultipart(const MultipartBody& parts, const QByteArray& boundary) {
    QByteArray out;
    for (const auto& p : parts) {
        QString disposition = QStringLiteral("form-data; name=\"%1\"").arg(p.name);
        if (!p.fileName.isEmpty()) {
            disposition += QStringLiteral("; filename=\"%1\"").arg(p.fileName);
        }
        out += "--" + boundary + "\r\nContent-Disposition: " + disposition.toUtf8() + "\r\n";
        if (!p.contentType.isEmpty()) {
            out += "Content-Type: " + p.contentType.toUtf8() + "\r\n";
        }
        // The first CRLF is the blank line that ends the part's headers. The one after the data
        // belongs to the delimiter that follows, so a receiver doesn't count it as content and
        // binary data arrives unchanged.
        out += "\r\n" + p.data + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

// The languages Qt's own client named: the system's, then any.
QByteArray acceptLanguage() {
    // Qt names locales with an underscore, while the header wants a hyphen: "de_DE" gives
    // "de-DE,en,*" and "en_US" gives "en-US,*", where a second English entry would add nothing.
    // The "C" locale names no language and falls back to English.
    const QString system = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (system == QLatin1String("C")) {
        return "en,*";
    }
    return (system +
            (system.startsWith(QLatin1String("en-")) ? QStringLiteral(",*") : QStringLiteral(",en,*")))
        .toLatin1();
}

bool holdsHeader(const http_detail::HeaderList& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Whether a request holds something the server must not hand on: a credential header or a
// body (grants carry the password hash or the refresh token, writes the vault's data).
bool carriesCredentials(const HttpRequest& request) {
    // By the time a plan is made the client's default headers have been merged in, so an
    // Authorization header set for the whole client counts too. For the body it is the variant's
    // alternative that matters, not its size: an empty form still counts.
    return request.headers.contains(QStringLiteral("Authorization")) ||
           !std::holds_alternative<std::monostate>(request.body);
}

// The request as the transport sends it.
http_detail::ExchangePlan planOf(const HttpRequest& request, const QString& urlText,
                                 const CertificateCheck& check) {
    // A request without a body matches none of the branches below, which leaves plan.body empty
    // and bodyType unset. bodyType means that the type is decided here and replaces any
    // Content-Type among the request's headers.
    http_detail::ExchangePlan plan;
    plan.method = request.method.toUpper().toLatin1();
    plan.url = QUrl(urlText);
    std::optional<QString> bodyType;
    if (const auto* json = std::get_if<nlohmann::json>(&request.body)) {
        plan.body = QByteArray::fromStdString(json->dump());
        // JSON is the one encoding that yields to a Content-Type given by the request, so a caller
        // can send JSON under a more specific media type.
        if (!request.headers.contains(QStringLiteral("Content-Type"))) {
            bodyType = QStringLiteral("application/json");
        }
    } else if (const auto* form = std::get_if<FormBody>(&request.body)) {
        plan.body = encodeForm(*form);
        bodyType = QStringLiteral("application/x-www-form-urlencoded");
    } else if (const auto* raw = std::get_if<RawBody>(&request.body)) {
        plan.body = raw->data;
        // Without a type of its own a raw body leaves bodyType unset, and a Content-Type among the
        // request's headers then goes out as it is.
        if (!raw->contentType.isEmpty()) {
            bodyType = raw->contentType;
        }
    } else if (const auto* parts = std::get_if<MultipartBody>(&request.body)) {
        // The same boundary has to go into the body and the header, so it is generated once and
        // passed to both.
        const QByteArray boundary = multipartBoundary();
        plan.body = encodeMultipart(*parts, boundary);
        bodyType = QStringLiteral("multipart/form-data; boundary=\"%1\"").arg(QString::fromLatin1(boundary));
    }
    for (const auto& [name, value] : request.headers.entries()) {
        const bool framing = name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0 ||
                             name.compare(QLatin1String("Transfer-Encoding"), Qt::CaseInsensitive) == 0;
        if (framing || (bodyType && name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)) {
            continue; // the transport frames the body; form and multipart bodies carry their own type
        }
        plan.headers.emplace_back(name.toUtf8(), value.toUtf8());
    }
    if (bodyType) {
        plan.headers.emplace_back("Content-Type", bodyType->toUtf8());
    }
    // What Qt's own client added when a request named none of them. An Accept-Encoding of the
    // request's own is its business: the body then comes as the server sends it.
    plan.decodeGzip = !holdsHeader(plan.headers, "Accept-Encoding");
    // decodeGzip had to be settled before these are added: afterwards the list always holds an
    // Accept-Encoding, and the plan could no longer tell the request's choice from the default.
    const std::pair<QByteArray, QByteArray> defaults[] = {
        {"Accept-Encoding", "gzip"},
        {"Accept-Language", acceptLanguage()},
        {"User-Agent", "Mozilla/5.0"},
    };
    for (const auto& [name, value] : defaults) {
        if (!holdsHeader(plan.headers, name)) {
            plan.headers.emplace_back(name, value);
        }
    }
    // A request that went through prepared() has all of these set; the fallbacks cover one that
    // did not, with 0 meaning no limit.
    plan.connectTimeoutMs = request.connectTimeoutMs.value_or(0);
    plan.sendTimeoutMs = request.sendTimeoutMs.value_or(0);
    plan.receiveTimeoutMs = request.receiveTimeoutMs.value_or(0);
    // Zero stays zero, since adding upload time to it would turn "no deadline" into a short one.
    // Otherwise a body of 1 MiB raises a deadline of 120,000 ms by 64,000 to 184,000.
    if (const int deadline = request.deadlineMs.value_or(0); deadline > 0) {
        plan.deadlineMs = clampedMs(deadline + plan.body.size() * qint64{1000} / kSlowLinkBytesPerSecond);
    }
    plan.deadlineGrowthBytesPerSecond = request.deadlineGrowthBytesPerSecond;
    plan.floor = request.minimumRate.value_or(TransferFloor{0, 0});
    // A negative limit is treated as 0. answerOf() works the limit out in the same way for its
    // message, so the two have to change together.
    plan.maxResponseBytes = std::max<qint64>(request.maxResponseBytes.value_or(kJsonReplyLimit), 0);
    plan.followRedirects = request.followRedirects;
    // A redirect of a request with credentials is followed only within its origin: elsewhere
    // the headers (and on a 307 or 308 the body) would go to whatever host the answer names.
    plan.guardRedirects =
        request.followRedirects && (request.redirectsWithinOrigin || carriesCredentials(request));
    plan.certificateCheck = check;
    plan.cancelToken = request.cancelToken;
    return plan;
}

// What an ended exchange comes to: its response, or the HttpError of why there is none.
[[noreturn]] void throwWentOut(HttpError error, bool wentOut) {
    // The flag is not a constructor argument and starts out false, so it has to be set before the
    // throw; callers use it to decide whether the request may be sent elsewhere.
    error.setRequestWentOut(wentOut);
    throw error;
}

// The order of the checks matters: a refused redirect first, then a failed exchange, then the
// status. Past the first two the code relies on the exchange having delivered a response, and
// dereferences it without a further test.
HttpResponse answerOf(http_detail::ExchangeResult result, HttpRequest request, const QString& urlText) {
    if (result.response) {
        // This is the address the caller asked for, so after a followed redirect it does not name
        // the final location.
        result.response->url = urlText;
    }
    const bool wentOut = result.requestWentOut;
    // The redirect answer travels with the error, so status() can still report its code. The
    // failures below carry no response.
    if (result.refusedRedirect) {
        throwWentOut(HttpError(HttpErrorKind::badResponse, std::move(request), std::move(result.response),
                               result.message),
                     wentOut);
    }
    if (result.failure == HttpErrorKind::responseTooLarge) {
        // Read before the request is moved into the error, which would leave nothing dependable to
        // read it from.
        const qint64 limit = std::max<qint64>(request.maxResponseBytes.value_or(kJsonReplyLimit), 0);
        throwWentOut(
            HttpError(
                HttpErrorKind::responseTooLarge, std::move(request), std::nullopt,
                QStringLiteral("reply body over the limit of %1 bytes (%2)").arg(limit).arg(result.message)),
            wentOut);
    }
    if (result.failure) {
        throwWentOut(HttpError(*result.failure, std::move(request), std::nullopt, result.message), wentOut);
    }
    HttpResponse response = std::move(*result.response);
    // A validateStatus function replaces the 2xx rule altogether: one that accepts only 304 makes
    // a 200 fail.
    const bool accepted = request.validateStatus ? request.validateStatus(response.statusCode)
                                                 : (response.statusCode >= 200 && response.statusCode < 300);
    if (!accepted) {
        // Saved first because the response is moved into the same constructor call that needs the
        // number for its message.
        const int code = response.statusCode;
        throwWentOut(HttpError(HttpErrorKind::badResponse, std::move(request), std::move(response),
                               QStringLiteral("status ") + QString::number(code)),
                     wentOut);
    }
    return response;
}

} // namespace

QCoro::Task<HttpResponse> HttpClient::transmit(HttpRequest request) {
    const QString urlText = request.urlText();
    // A token cancelled in advance ends the request before an exchange exists, so the error's
    // requestWentOut() stays false.
    if (request.cancelToken && request.cancelToken->isCancelled()) {
        throw HttpError(HttpErrorKind::cancel, request, std::nullopt, QStringLiteral("cancelled"));
    }
    // The coroutine holds the exchange through a shared pointer across the suspension, because the
    // awaiter below is given a plain pointer. Everything needed from the client's members is read
    // before that suspension.
    auto exchange =
        std::make_shared<http_detail::Exchange>(m_connections, planOf(request, urlText, m_certificateCheck));
    exchange->start();
    const std::shared_ptr<const bool> alive = m_alive;
    co_await http_detail::Exchange::Ended{exchange.get()};
    if (!*alive) {
        // The client was taken down before this turn came, its connections with it.
        throw HttpError(HttpErrorKind::cancel, std::move(request), std::nullopt,
                        QStringLiteral("the client was closed"));
    }
    co_return answerOf(exchange->takeResult(), std::move(request), urlText);
}

// Other exception types give false, and so do kinds not listed here, the proxy failures among
// them. A new kind therefore doesn't let cached data stand in until it is added to the switch.
bool isTransportFailure(const std::exception& failure) {
    const auto* e = dynamic_cast<const HttpError*>(&failure);
    if (!e) {
        return false;
    }
    switch (e->kind()) {
    case HttpErrorKind::connectionError:
    case HttpErrorKind::connectionTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::unknown:
        return true;
    default:
        return false;
    }
}

// The digits come without separators, so a fingerprint written in capitals or with colons has to
// be normalized before it is compared with this.
QString certificateSha256Hex(const QByteArray& der) {
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

namespace {
constexpr qsizetype backgroundJsonThreshold = 64 * 1024;

// The view borrows the array's bytes without copying them, so the body has to live until parsing
// is done; both callers keep it for that long.
nlohmann::json parseJson(const QByteArray& body) {
    return parseBoundedJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}
} // namespace

QCoro::Task<nlohmann::json> decodeJsonBody(QByteArray body) {
    // A body of exactly 65,536 bytes already goes to the worker. Smaller ones are parsed on the
    // calling thread, where handing them over would gain little.
    if (body.size() < backgroundJsonThreshold) {
        co_return parseJson(body);
    }
    // Kept in named locals: g++ 12 destroys a by-value parameter twice when it is captured
    // in a temporary inside a co_return expression. A refused body fails as its AppError.
    QCoro::Task<nlohmann::json> parsing = runOnWorker([body] { return parseJson(body); });
    nlohmann::json parsed = co_await std::move(parsing);
    co_return parsed;
}

} // namespace kelvory
