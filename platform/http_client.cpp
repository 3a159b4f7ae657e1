#include "platform/http_client.h"

#include "platform/bounded_json.h"
#include "platform/memory_release.h"
#include "platform/next_turn.h"
#include "platform/worker_job.h"

#include <QCryptographicHash>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <algorithm>
#include <coroutine>
#include <stdexcept>

namespace kelvory {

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
    case HttpErrorKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

void HttpHeaders::set(const QString& name, const QString& value) {
    remove(name);
    m_entries.emplace_back(name, value);
}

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

QByteArray encodeForm(const FormBody& fields) {
    QByteArray out;
    for (const auto& f : fields) {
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
    if (!m_cancelled) {
        m_cancelled = true;
        emit cancelled();
    }
}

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
        url +=
            (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + QString::fromLatin1(q);
    }
    return url;
}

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
    case HttpErrorKind::unknown:
        break;
    }
    return QStringLiteral("network_error");
}

namespace {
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

HttpError::HttpError(HttpErrorKind kind, HttpRequest request, std::optional<HttpResponse> response,
                     QString message)
    : AppError(httpFailureCode(kind), httpErrorText(kind, request, response, message),
               httpErrorText(kind, request, response, message).toStdString()),
      m_kind(kind), m_request(std::move(request)), m_response(std::move(response)),
      m_reason(std::move(message)) {}

std::optional<int> HttpError::status() const {
    if (m_response) {
        return m_response->statusCode;
    }
    return std::nullopt;
}

qint64 downloadReplyLimit(std::optional<qint64> expectedBytes, qint64 overheadBytes) {
    if (!expectedBytes || *expectedBytes < 0) {
        return kDownloadReplyLimit;
    }
    return std::min(*expectedBytes, kDownloadReplyLimit - overheadBytes) + overheadBytes;
}

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options)), m_manager(std::make_unique<QNetworkAccessManager>()) {
    // Connections are kept per client, so two clients with different TLS policies never
    // share a connection that the other has vetted.
    m_manager->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient() {
    *m_alive = false;
}

void HttpClient::addErrorInterceptor(ErrorInterceptor interceptor) {
    m_errorInterceptors.push_back(std::move(interceptor));
}

void HttpClient::setCertificateCheck(CertificateCheck check) {
    m_certificateCheck = std::move(check);
}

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
    if (!request.maxResponseBytes) {
        request.maxResponseBytes = m_options.maxResponseBytes;
    }
    return request;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    request = prepared(std::move(request));
    const std::shared_ptr<const bool> alive = m_alive;
    std::optional<HttpError> failure;
    try {
        co_return co_await transmit(request);
    } catch (const HttpError& e) {
        failure = e;
    }
    if (!*alive) {
        throw *failure; // its interceptors went with it
    }

    // Copied: an interceptor may add interceptors while it runs.
    const auto interceptors = m_errorInterceptors;
    for (const auto& interceptor : interceptors) {
        std::optional<HttpResponse> resolved = co_await interceptor(*this, *failure);
        if (resolved) {
            co_return std::move(*resolved);
        }
    }
    throw *failure;
}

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

enum class Phase { connecting, sending, receiving };

// What one reply went through, shared by the signal handlers of that reply; each handler
// holds it.
struct ReplyWatch {
    Phase phase = Phase::connecting;
    std::optional<HttpErrorKind> abortedAs; // set when we end the reply ourselves
    bool certificateChecked = false;
    std::optional<QUrl> refusedRedirect;
    QTimer* timer = nullptr; // a child of the reply
    // The body as it arrives. Taken chunk by chunk into one buffer sized from Content-Length,
    // a large reply is copied once; left to the reply's own buffer until the end, it is
    // gathered from its chunks in one long copy on the UI thread.
    QByteArray body;
    qint64 maxBody = kJsonReplyLimit;
};

// The most a Content-Length announcement reserves ahead (never more than the body's limit):
// a larger body still arrives whole, it only grows its buffer as it comes.
constexpr qint64 kMaxBodyReserve = qint64{256} * 1024 * 1024;
// What the reply itself holds before the body is taken from it: the network thread stops
// reading from the socket there, so a server that sends faster than the body is taken is
// held back instead of piling up in memory. It is also the most the UI thread copies at once:
// with 2 MiB a large download's takes ran 20 to 70 ms each on a busy machine (fresh pages,
// and each of Qt's chunks mapped and unmapped apart), and the download went no faster.
constexpr qint64 kReplyReadBuffer = qint64{256} * 1024;
// Room behind a reserved body, so a JSON reader that reads a little past the end (simdjson's
// padding) can read the body where it is instead of from a copy.
constexpr qint64 kBodySlack = 128;
// From this size on, the reserved body's pages are mapped ahead on a worker.
constexpr qint64 kPrefaultBytes = 1024 * 1024;

std::optional<qint64> announcedLength(const QNetworkReply* reply) {
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok ? std::optional<qint64>(length) : std::nullopt;
}

// Takes what has arrived of the body; false, taking nothing, when it would go over the limit.
bool takeArrivedBody(QNetworkReply* reply, ReplyWatch& watch) {
    const qint64 available = reply->bytesAvailable();
    if (available <= 0) {
        return true;
    }
    if (available > watch.maxBody - watch.body.size()) {
        return false;
    }
    if (watch.body.isEmpty()) {
        const std::optional<qint64> length = announcedLength(reply);
        if (length && *length > available) {
            const qint64 reserve = std::min({*length, watch.maxBody, kMaxBodyReserve});
            watch.body.reserve(static_cast<qsizetype>(reserve + kBodySlack));
            if (reserve >= kPrefaultBytes) {
                mapReservedMemorySoon(watch.body.constData(), watch.body.capacity());
            }
        }
    }
    const qsizetype start = watch.body.size();
    watch.body.resize(start + static_cast<qsizetype>(available));
    const qint64 read = reply->read(watch.body.data() + start, available);
    watch.body.resize(start + static_cast<qsizetype>(std::max<qint64>(read, 0)));
    return true;
}

// Owns a reply, and its phase timer as the reply's child.
class ReplyOwner {
public:
    explicit ReplyOwner(QNetworkReply* reply) : m_reply(reply) {}
    ~ReplyOwner() {
        delete m_reply.data(); // already gone when the manager went first
    }
    ReplyOwner(const ReplyOwner&) = delete;
    ReplyOwner& operator=(const ReplyOwner&) = delete;

    // Deleted with its manager, when the client went.
    bool gone() const { return m_reply.isNull(); }

private:
    QPointer<QNetworkReply> m_reply;
};

// Whether a request holds something the server must not hand on: a credential header or a
// body (grants carry the password hash or the refresh token, writes the vault's data).
bool carriesCredentials(const HttpRequest& request) {
    return request.headers.contains(QStringLiteral("Authorization")) ||
           !std::holds_alternative<std::monostate>(request.body);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    auto defaultPort = [](const QUrl& u) {
        return u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// The answer as far as it came: nothing without a status line.
std::optional<HttpResponse> responseOf(QNetworkReply* reply, ReplyWatch& watch, const QString& url) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    HttpResponse response;
    response.statusCode = status.toInt();
    takeArrivedBody(reply, watch);
    response.body = std::move(watch.body);
    watch.body = QByteArray();
    response.url = url;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.set(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return response;
}

QString originText(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

QByteArray leafCertificateDer(const QNetworkReply* reply, const QList<QSslError>* errors) {
    const QSslConfiguration config = reply->sslConfiguration();
    QSslCertificate leaf = config.peerCertificate();
    if (leaf.isNull() && !config.peerCertificateChain().isEmpty()) {
        leaf = config.peerCertificateChain().first();
    }
    if (leaf.isNull() && errors) {
        for (const auto& e : *errors) {
            if (!e.certificate().isNull()) {
                leaf = e.certificate();
                break;
            }
        }
    }
    return leaf.isNull() ? QByteArray() : leaf.toDer();
}

HttpErrorKind kindOfNetworkError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError:
        return HttpErrorKind::connectionError;
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::TimeoutError:
        return HttpErrorKind::connectionTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpErrorKind::badCertificate;
    case QNetworkReply::OperationCanceledError:
        return HttpErrorKind::cancel;
    default:
        return HttpErrorKind::unknown;
    }
}

} // namespace

namespace {

// A request in Qt's form, with the body it sends.
struct PreparedRequest {
    QNetworkRequest request;
    QByteArray payload;
    std::unique_ptr<QHttpMultiPart> multipart;
    bool guardRedirects = false;
    bool hasBody() const { return multipart || !payload.isEmpty(); }
};

PreparedRequest prepareRequest(const HttpRequest& request, const QString& urlText) {
    PreparedRequest out;
    QNetworkRequest& nr = out.request;
    nr.setUrl(QUrl(urlText));
    // HTTP/1.1 only: the phases are told apart by requestSent() and the upload progress,
    // which multiplexed HTTP/2 streams do not report the same way.
    nr.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect of a request with credentials is followed only within its origin: Qt would
    // hand the headers (and on a 307 or 308 the body) on to whatever host the answer names.
    out.guardRedirects = request.followRedirects && carriesCredentials(request);
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    !request.followRedirects ? QNetworkRequest::ManualRedirectPolicy
                    : out.guardRedirects     ? QNetworkRequest::UserVerifiedRedirectPolicy
                                             : QNetworkRequest::NoLessSafeRedirectPolicy);
    std::optional<QString> bodyType;
    if (const auto* json = std::get_if<nlohmann::json>(&request.body)) {
        out.payload = QByteArray::fromStdString(json->dump());
        if (!request.headers.contains(QStringLiteral("Content-Type"))) {
            bodyType = QStringLiteral("application/json");
        }
    } else if (const auto* form = std::get_if<FormBody>(&request.body)) {
        out.payload = encodeForm(*form);
        bodyType = QStringLiteral("application/x-www-form-urlencoded");
    } else if (const auto* raw = std::get_if<RawBody>(&request.body)) {
        out.payload = raw->data;
        if (!raw->contentType.isEmpty()) {
            bodyType = raw->contentType;
        }
    } else if (const auto* parts = std::get_if<MultipartBody>(&request.body)) {
        out.multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        for (const auto& p : *parts) {
            QHttpPart part;
            QString disposition = QStringLiteral("form-data; name=\"%1\"").arg(p.name);
            if (!p.fileName.isEmpty()) {
                disposition += QStringLiteral("; filename=\"%1\"").arg(p.fileName);
            }
            part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
            if (!p.contentType.isEmpty()) {
                part.setHeader(QNetworkRequest::ContentTypeHeader, p.contentType);
            }
            part.setBody(p.data);
            out.multipart->append(part);
        }
        bodyType =
            QStringLiteral("multipart/form-data; boundary=") + QString::fromLatin1(out.multipart->boundary());
    }
    for (const auto& [name, value] : request.headers.entries()) {
        if (bodyType && name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
            continue; // form and multipart bodies carry their own type
        }
        nr.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    if (bodyType) {
        nr.setRawHeader("Content-Type", bodyType->toUtf8());
    }
    return out;
}

QNetworkReply* startReply(QNetworkAccessManager& manager, PreparedRequest& prepared, const QString& method) {
    const QByteArray verb = method.toUpper().toLatin1();
    if (prepared.multipart) {
        return manager.sendCustomRequest(prepared.request, verb, prepared.multipart.get());
    }
    if (prepared.payload.isEmpty()) {
        // An empty upload device never reports requestSent(), so the connect phase would
        // never end: send without one.
        if (verb != "GET" && verb != "HEAD") {
            prepared.request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        }
        return manager.sendCustomRequest(prepared.request, verb);
    }
    return manager.sendCustomRequest(prepared.request, verb, prepared.payload);
}

// The connect, send and receive limits: one timer, re-armed as the reply moves on, that
// aborts it as the time-out of the phase it is in. The caller arms it for the connect phase
// once every other watch is in place.
void watchPhases(QNetworkReply* raw, const std::shared_ptr<ReplyWatch>& watch, const HttpRequest& request,
                 bool hasBody) {
    watch->timer = new QTimer(raw);
    watch->timer->setSingleShot(true);
    const int sendMs = request.sendTimeoutMs.value_or(0);
    const int receiveMs = request.receiveTimeoutMs.value_or(0);
    auto arm = [w = watch](int ms) {
        if (ms > 0) {
            w->timer->start(ms);
        } else {
            w->timer->stop();
        }
    };
    QObject::connect(watch->timer, &QTimer::timeout, raw, [w = watch, raw] {
        switch (w->phase) {
        case Phase::connecting:
            w->abortedAs = HttpErrorKind::connectionTimeout;
            break;
        case Phase::sending:
            w->abortedAs = HttpErrorKind::sendTimeout;
            break;
        case Phase::receiving:
            w->abortedAs = HttpErrorKind::receiveTimeout;
            break;
        }
        raw->abort();
    });
    auto connected = [w = watch, arm, sendMs] {
        if (w->phase == Phase::connecting) {
            w->phase = Phase::sending;
            arm(sendMs);
        }
    };
    auto startReceiving = [w = watch, arm, receiveMs] {
        if (w->phase != Phase::receiving) {
            w->phase = Phase::receiving;
        }
        arm(receiveMs); // restarted on every sign of life: an inactivity limit
    };
    QObject::connect(raw, &QNetworkReply::encrypted, raw, connected);
    // requestSent() comes once the headers are out; a body is sent when all of it is.
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw,
                     [connected, startReceiving](qint64 sent, qint64 total) {
                         if (sent > 0) {
                             connected();
                         }
                         if (total > 0 && sent == total) {
                             startReceiving();
                         }
                     });
    QObject::connect(raw, &QNetworkReply::requestSent, raw, [connected, startReceiving, hasBody] {
        if (hasBody) {
            connected();
        } else {
            startReceiving();
        }
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, startReceiving);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, startReceiving);
}

// The body is taken as it arrives (see ReplyWatch::body), and the reply ends as soon as the
// body is known to go over its limit: from an announced length, or from what has arrived.
void collectBody(QNetworkReply* raw, const std::shared_ptr<ReplyWatch>& watch, const HttpRequest& request) {
    watch->maxBody = std::max<qint64>(request.maxResponseBytes.value_or(kJsonReplyLimit), 0);
    raw->setReadBufferSize(std::min(kReplyReadBuffer, std::max<qint64>(watch->maxBody, 1)));
    auto tooLarge = [w = watch, raw] {
        w->abortedAs = HttpErrorKind::responseTooLarge;
        w->body = QByteArray();
        raw->abort();
    };
    const bool head = request.method.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0;
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [w = watch, raw, tooLarge, head] {
        const std::optional<qint64> length = announcedLength(raw);
        if (!head && !w->abortedAs && length && *length > w->maxBody) {
            tooLarge();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [w = watch, raw, tooLarge] {
        if (!w->abortedAs && !takeArrivedBody(raw, *w)) {
            tooLarge();
        }
    });
    // What a followed redirect carried is no part of the answer.
    QObject::connect(raw, &QNetworkReply::redirected, raw, [w = watch] { w->body = QByteArray(); });
}

// Every reply over TLS goes through the check, also one that reuses a connection vetted
// earlier.
void vetCertificates(QNetworkReply* raw, const std::shared_ptr<ReplyWatch>& watch,
                     const CertificateCheck& check) {
    QObject::connect(raw, &QNetworkReply::sslErrors, raw,
                     [w = watch, raw, check](const QList<QSslError>& errors) {
                         w->certificateChecked = true;
                         if (check(leafCertificateDer(raw, &errors), false)) {
                             raw->ignoreSslErrors();
                         }
                     });
    auto vet = [w = watch, raw, check] {
        if (w->certificateChecked ||
            raw->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
            return;
        }
        w->certificateChecked = true;
        if (!check(leafCertificateDer(raw, nullptr), true)) {
            w->abortedAs = HttpErrorKind::badCertificate;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::encrypted, raw, vet);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, vet);
}

void followCancel(QNetworkReply* raw, const std::shared_ptr<ReplyWatch>& watch, HttpCancelToken* token) {
    QObject::connect(token, &HttpCancelToken::cancelled, raw, [w = watch, raw] {
        w->abortedAs = HttpErrorKind::cancel;
        raw->abort();
    });
}

// Every hop allowed keeps the origin, so each target is held against the first URL.
void guardRedirects(QNetworkReply* raw, const std::shared_ptr<ReplyWatch>& watch, const QUrl& first) {
    QObject::connect(raw, &QNetworkReply::redirected, raw, [w = watch, raw, first](const QUrl& target) {
        const QUrl next = first.resolved(target);
        if (sameOrigin(first, next)) {
            emit raw->redirectAllowed();
            return;
        }
        w->refusedRedirect = next;
        raw->abort();
    });
}

// What a finished reply comes to: its response, or the HttpError of why there is none.
HttpResponse finishReply(QNetworkReply* raw, ReplyWatch& watch, const CertificateCheck& check,
                         HttpRequest request, const QString& urlText) {
    if (!watch.abortedAs && !takeArrivedBody(raw, watch)) {
        watch.abortedAs = HttpErrorKind::responseTooLarge;
        watch.body = QByteArray();
    }
    if (check && !watch.abortedAs && !watch.certificateChecked &&
        raw->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        raw->error() == QNetworkReply::NoError) {
        watch.certificateChecked = true;
        if (!check(leafCertificateDer(raw, nullptr), true)) {
            watch.abortedAs = HttpErrorKind::badCertificate;
        }
    }
    if (watch.refusedRedirect) {
        std::optional<HttpResponse> redirect = responseOf(raw, watch, urlText);
        throw HttpError(HttpErrorKind::badResponse, std::move(request), std::move(redirect),
                        QStringLiteral("redirect to another origin refused: ") +
                            originText(*watch.refusedRedirect));
    }
    if (watch.abortedAs == HttpErrorKind::responseTooLarge) {
        const qint64 limit = watch.maxBody;
        throw HttpError(HttpErrorKind::responseTooLarge, std::move(request), std::nullopt,
                        QStringLiteral("reply body over the limit of %1 bytes").arg(limit));
    }
    if (watch.abortedAs) {
        const HttpErrorKind kind = *watch.abortedAs;
        throw HttpError(kind, std::move(request), std::nullopt, httpErrorKindName(kind));
    }
    if (std::optional<HttpResponse> answered = responseOf(raw, watch, urlText)) {
        HttpResponse response = std::move(*answered);
        const bool accepted = request.validateStatus
                                  ? request.validateStatus(response.statusCode)
                                  : (response.statusCode >= 200 && response.statusCode < 300);
        if (!accepted) {
            const int code = response.statusCode;
            throw HttpError(HttpErrorKind::badResponse, std::move(request), std::move(response),
                            QStringLiteral("status ") + QString::number(code));
        }
        return response;
    }
    if (raw->error() == QNetworkReply::NoError) {
        throw HttpError(HttpErrorKind::unknown, std::move(request), std::nullopt,
                        QStringLiteral("no HTTP status"));
    }
    const HttpErrorKind kind = kindOfNetworkError(raw->error());
    throw HttpError(kind, std::move(request), std::nullopt, raw->errorString());
}

} // namespace

QCoro::Task<HttpResponse> HttpClient::transmit(HttpRequest request) {
    const QString urlText = request.urlText();
    if (request.cancelToken && request.cancelToken->isCancelled()) {
        throw HttpError(HttpErrorKind::cancel, request, std::nullopt, QStringLiteral("cancelled"));
    }
    PreparedRequest prepared = prepareRequest(request, urlText);
    QNetworkReply* raw = startReply(*m_manager, prepared, request.method);
    const ReplyOwner owner(raw);
    auto watch = std::make_shared<ReplyWatch>();
    // In this order: on a signal several watch, the phase moves on before the certificate
    // check may abort the reply.
    watchPhases(raw, watch, request, prepared.hasBody());
    collectBody(raw, watch, request);
    const CertificateCheck check = m_certificateCheck;
    if (check) {
        vetCertificates(raw, watch, check);
    }
    if (HttpCancelToken* token = request.cancelToken.get()) {
        followCancel(raw, watch, token);
    }
    if (prepared.guardRedirects) {
        guardRedirects(raw, watch, prepared.request.url());
    }
    if (const int connectMs = request.connectTimeoutMs.value_or(0); connectMs > 0) {
        watch->timer->start(connectMs);
    }

    co_await raw;
    watch->timer->stop();
    const NextTurn outsideTheReplysSignals;
    co_await outsideTheReplysSignals;
    if (owner.gone()) {
        // The client was taken down before this turn came, its replies with it.
        throw HttpError(HttpErrorKind::cancel, std::move(request), std::nullopt,
                        QStringLiteral("the client was closed"));
    }
    co_return finishReply(raw, *watch, check, std::move(request), urlText);
}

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

QString certificateSha256Hex(const QByteArray& der) {
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

namespace {
constexpr qsizetype backgroundJsonThreshold = 64 * 1024;

nlohmann::json parseJson(const QByteArray& body) {
    return parseBoundedJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}
} // namespace

QCoro::Task<nlohmann::json> decodeJsonBody(QByteArray body) {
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
