#include "platform/http_transport.h"

#include "platform/gzip_stream.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <limits>

namespace kelvory::http_detail {

namespace {

constexpr int kMaxRedirects = 50;
// Connections to one host at a time, as browsers keep them; more requests wait their turn.
constexpr long kConnectionsPerHost = 6;
// How long a kept-alive connection may sit idle before it is closed rather than reused: well
// inside the keep-alive of common servers (nginx 75 s, IIS 120 s), so a reused one is rarely
// one the server is just closing. Only requests that may be repeated ride on one anyway.
constexpr long kIdleSeconds = 20;

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QString originOf(const QUrl& url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(isHttps(url) ? 443 : 80));
}

QString originText(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Requests the server may act on: never carried on a connection that may be dying, since curl
// sends a request again on its own when a reused connection closes before any answer.
bool mayBeRepeated(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// A host of an http(s) URL as it would go on the wire: no controls, no blanks, and an IPv6
// zone of letters, digits and "._~-" alone, so nothing the host holds can end a header line.
bool soundHost(const QUrl& url) {
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) {
        return false;
    }
    for (const QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    if (const qsizetype zone = host.indexOf(QLatin1Char('%')); zone >= 0) {
        const QString id = host.mid(zone + 1);
        return !id.isEmpty() && std::all_of(id.begin(), id.end(), [](QChar c) {
            return (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('.') ||
                   c == QLatin1Char('_') || c == QLatin1Char('~') || c == QLatin1Char('-');
        });
    }
    return true;
}

bool isToken(const QByteArray& name) {
    static const QByteArray extra = "!#$%&'*+-.^_`|~";
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.contains(c);
    });
}

bool holds(const HeaderList& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<QByteArray> valueOf(const HeaderList& headers, QByteArrayView name) {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return std::nullopt;
}

// The headers of an answer as the client hands them on: one entry per name, repeated ones
// joined (Set-Cookie with a line break, as Qt joined them, others with ", ").
HttpHeaders responseHeaders(const HeaderList& raw, bool inflated) {
    HttpHeaders out;
    for (const auto& [name, value] : raw) {
        const QString n = QString::fromLatin1(name);
        if (inflated && n.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
            continue; // it counted the compressed body
        }
        const QString v = QString::fromLatin1(value);
        if (const std::optional<QString> earlier = out.value(n)) {
            const bool cookie = n.compare(QLatin1String("Set-Cookie"), Qt::CaseInsensitive) == 0;
            out.set(n, *earlier + (cookie ? QStringLiteral("\n") : QStringLiteral(", ")) + v);
        } else {
            out.set(n, v);
        }
    }
    return out;
}

struct ProxyChoice {
    QByteArray proxy; // empty: none
    QByteArray noProxy;
    QByteArray user;
    QByteArray password;
};

QByteArray environment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QByteArray value = qgetenv(name).trimmed();
        if (!value.isEmpty()) {
            return value;
        }
    }
    return {};
}

// The proxy of a request: the variables every tool on the desktop reads (curl's rules: no
// upper-case HTTP_PROXY, which a CGI environment may set from a request), with no_proxy left
// to curl, which knows names, IP literals and CIDR ranges; without any of them, the desktop's
// setting as Qt reports it.
ProxyChoice proxyFor(const QUrl& url) {
    ProxyChoice choice;
    const bool anyVariable =
        !environment({"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}).isEmpty();
    if (anyVariable) {
        choice.proxy = isHttps(url) ? environment({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                    : environment({"http_proxy", "all_proxy", "ALL_PROXY"});
        choice.noProxy = environment({"no_proxy", "NO_PROXY"});
        return choice;
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty()) {
        return choice;
    }
    const QNetworkProxy& p = proxies.first();
    QByteArray scheme;
    switch (p.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = "http";
        break;
    case QNetworkProxy::Socks5Proxy:
        scheme = "socks5h";
        break;
    default:
        return choice;
    }
    if (p.hostName().isEmpty()) {
        return choice;
    }
    QUrl proxyUrl;
    proxyUrl.setScheme(QString::fromLatin1(scheme));
    proxyUrl.setHost(p.hostName());
    proxyUrl.setPort(p.port());
    choice.proxy = proxyUrl.toEncoded();
    choice.user = p.user().toUtf8();
    choice.password = p.password().toUtf8();
    return choice;
}

int proxyPort(const QString& proxy) {
    const QUrl url(proxy.contains(QLatin1String("://")) ? proxy : QStringLiteral("http://") + proxy);
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 1080);
}

// Where the platform's verification of a connection is kept, for the requests that reuse it.
int trustIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}
int kTrusted = 1;
int kUntrusted = 0;

QByteArray derOf(X509* certificate) {
    if (!certificate) {
        return {};
    }
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        return {};
    }
    QByteArray der(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

bool namesHost(X509* leaf, const QString& host) {
    const QByteArray h = host.toUtf8();
    if (!QHostAddress(host).isNull()) {
        return X509_check_ip_asc(leaf, h.constData(), 0) == 1;
    }
    return X509_check_host(leaf, h.constData(), static_cast<std::size_t>(h.size()), 0, nullptr) == 1;
}

} // namespace

// curl's callbacks, with the exact signatures it calls them through.
struct CurlCallbacks {
    static int socket(CURL*, curl_socket_t s, int what, void* self, void*) {
        static_cast<Connections*>(self)->watch(s, what);
        return 0;
    }
    static int timer(CURLM*, long timeoutMs, void* self) {
        auto* c = static_cast<Connections*>(self);
        if (timeoutMs < 0) {
            c->m_timer.stop();
        } else {
            c->m_timer.start(static_cast<int>(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
        }
        return 0;
    }
    static std::size_t body(char* data, std::size_t size, std::size_t count, void* self) {
        const std::size_t n = size * count;
        return static_cast<Exchange*>(self)->tookBody(data, n) ? n : 0;
    }
    static std::size_t header(char* data, std::size_t size, std::size_t count, void* self) {
        const std::size_t n = size * count;
        return static_cast<Exchange*>(self)->tookHeaderLine(QByteArrayView(data, static_cast<qsizetype>(n)))
                   ? n
                   : 0;
    }
    static int progress(void* self, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
        return static_cast<Exchange*>(self)->progressed(downNow, upNow) ? 0 : 1;
    }
    static int connected(void* self, char*, char*, int, int) {
        return static_cast<Exchange*>(self)->connectionReady() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }
    static CURLcode sslContext(CURL*, void* context, void* self) {
        static_cast<Exchange*>(self)->prepareTls(context);
        return CURLE_OK;
    }
    static void tlsMessage(int writing, int, int contentType, const void* data, std::size_t length, SSL*,
                           void* self) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (!writing && contentType == SSL3_RT_ALERT && length >= 2 && bytes[1] == SSL_AD_CLOSE_NOTIFY) {
            static_cast<Exchange*>(self)->m_closeNotified = true;
        }
    }
    static int verify(X509_STORE_CTX* context, void* self) {
        return static_cast<Exchange*>(self)->verifyChain(context);
    }
};

namespace {
// Once per process, before the first handle: done implicitly by a handle it would race with
// one made on another thread.
CURLM* newMulti() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);
    return curl_multi_init();
}
} // namespace

Connections::Connections() : m_multi(newMulti()) {
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // A task that awaits a request at quit ends then, with the request cancelled, instead
        // of staying suspended for good.
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            const std::shared_ptr<Connections> held = shared_from_this(); // through what the tasks do
            m_quitting = true;
            close(QStringLiteral("the application quit"));
            const auto resuming = std::exchange(m_resuming, {});
            for (const auto& w : resuming) {
                if (const auto e = w.lock()) {
                    e->resumeWaiting();
                }
            }
        });
    }
}

Connections::~Connections() {
    m_timer.stop();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(m_multi);
    for (const Watch& w : std::as_const(m_watches)) {
        delete w.read;
        delete w.write;
    }
}

void Connections::watch(qintptr socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        unwatch(socket);
        return;
    }
    Watch& w = m_watches[socket];
    const auto ensure = [this, socket](QSocketNotifier*& notifier, QSocketNotifier::Type type, int event,
                                       bool wanted) {
        if (wanted && !notifier) {
            notifier = new QSocketNotifier(socket, type, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this,
                             [this, socket, event] { act(socket, event); });
        }
        if (notifier) {
            notifier->setEnabled(wanted);
        }
    };
    ensure(w.read, QSocketNotifier::Read, CURL_CSELECT_IN, (what & CURL_POLL_IN) != 0);
    ensure(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT, (what & CURL_POLL_OUT) != 0);
}

void Connections::unwatch(qintptr socket) {
    const auto it = m_watches.find(socket);
    if (it == m_watches.end()) {
        return;
    }
    // Possibly inside the notifier's own signal; the socket number may come back at once.
    for (QSocketNotifier* n : {it->read, it->write}) {
        if (n) {
            n->setEnabled(false);
            QObject::disconnect(n, nullptr, this, nullptr);
            n->deleteLater();
        }
    }
    m_watches.erase(it);
}

void Connections::act(qintptr socket, int events) {
    // An exchange that ends here may be the last holder of these connections (its client went
    // first): they stay until this turn is over, out of the notifier's signal that runs this.
    std::shared_ptr<Connections> held = shared_from_this();
    int running = 0;
    curl_multi_socket_action(m_multi, static_cast<curl_socket_t>(socket), events, &running);
    collectEnded();
    if (held.use_count() == 1) {
        QTimer::singleShot(0, QCoreApplication::instance(), [last = std::move(held)] {});
    }
}

void Connections::collectEnded() {
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            ended.emplace_back(message->easy_handle, message->data.result);
        }
    }
    for (const auto& [easy, code] : ended) {
        const auto running = m_running;
        for (const auto& w : running) {
            if (const auto e = w.lock(); e && e->transfer() == easy) {
                e->transferEnded(code);
                break;
            }
        }
    }
}

bool Connections::admit(const std::shared_ptr<Exchange>& exchange, const QString& origin) {
    int& running = m_transfers[origin];
    if (running < kConnectionsPerHost) {
        ++running;
        return true;
    }
    m_queued.emplace_back(origin, exchange);
    return false;
}

void Connections::release(const QString& origin) {
    if (--m_transfers[origin] <= 0) {
        m_transfers.remove(origin);
    }
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        const std::shared_ptr<Exchange> next = it->second.lock();
        if (!next || next->finished()) {
            it = m_queued.erase(it);
            continue;
        }
        if (it->first != origin) {
            ++it;
            continue;
        }
        m_queued.erase(it);
        ++m_transfers[origin];
        next->admitted();
        return;
    }
}

void Connections::enroll(const std::shared_ptr<Exchange>& exchange) {
    m_running.push_back(exchange);
}

void Connections::leave(const Exchange* exchange) {
    std::erase_if(m_running, [exchange](const std::weak_ptr<Exchange>& w) {
        const auto e = w.lock();
        return !e || e.get() == exchange;
    });
}

void Connections::resumeLater(const std::shared_ptr<Exchange>& exchange) {
    std::erase_if(m_resuming, [](const std::weak_ptr<Exchange>& w) { return w.expired(); });
    m_resuming.push_back(exchange);
}

void Connections::close(const QString& why) {
    m_closed = true;
    const auto running = m_running; // each one leaves as it ends
    for (const auto& w : running) {
        if (const auto e = w.lock()) {
            e->abandon(why);
        }
    }
}

Exchange::Exchange(std::shared_ptr<Connections> connections, ExchangePlan plan)
    : m_connections(std::move(connections)), m_plan(std::move(plan)) {}

Exchange::~Exchange() {
    dropTransfer();
    if (m_started && !m_finished) {
        m_connections->leave(this);
    }
}

void Exchange::Ended::await_suspend(std::coroutine_handle<> awaiting) const {
    exchange->m_waiting = awaiting;
    if (exchange->m_finished) {
        exchange->finish();
    }
}

void Exchange::start() {
    m_started = true;
    if (m_connections->closed()) {
        fail(HttpErrorKind::cancel, QStringLiteral("the client was closed"));
        return;
    }
    m_first = m_url = m_plan.url;
    m_method = m_plan.method;
    m_body = m_plan.body;
    m_connections->enroll(shared_from_this());
    m_phaseTimer.setSingleShot(true);
    QObject::connect(&m_phaseTimer, &QTimer::timeout, this, [this] {
        const HttpErrorKind kind = m_phase == Phase::connecting ? HttpErrorKind::connectionTimeout
                                   : m_phase == Phase::sending  ? HttpErrorKind::sendTimeout
                                                                : HttpErrorKind::receiveTimeout;
        fail(kind, httpErrorKindName(kind));
    });
    m_deadlineTimer.setSingleShot(true);
    QObject::connect(&m_deadlineTimer, &QTimer::timeout, this, [this] { checkDeadline(); });
    QObject::connect(&m_floorTimer, &QTimer::timeout, this, [this] { checkFloor(); });
    if (HttpCancelToken* token = m_plan.cancelToken.get()) {
        m_token = token;
        QObject::connect(token, &HttpCancelToken::cancelled, this,
                         [this] { fail(HttpErrorKind::cancel, QStringLiteral("cancelled")); });
    }
    beginHop();
}

// From the first transfer on: a request that waited for its turn at the host was not slow.
void Exchange::startTimers() {
    if (std::exchange(m_timersStarted, true)) {
        return;
    }
    m_clock.start();
    if (m_plan.deadlineMs > 0) {
        m_deadlineTimer.start(m_plan.deadlineMs);
    }
    if (m_plan.floor.bytes > 0 && m_plan.floor.windowMs > 0) {
        m_floorTimer.start(std::max(10, m_plan.floor.windowMs / 6));
    }
}

void Exchange::abandon(const QString& why) {
    fail(HttpErrorKind::cancel, why);
}

void Exchange::beginHop() {
    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        m_url.host().isEmpty()) {
        fail(HttpErrorKind::invalidRequest, QStringLiteral("not an http(s) address with a host"));
        return;
    }
    if (!soundHost(m_url)) {
        fail(HttpErrorKind::invalidRequest,
             QStringLiteral("the address's host holds characters a host cannot"));
        return;
    }
    m_status = 0;
    m_replyHeaders.clear();
    m_replyBody.clear();
    m_headComplete = false;
    m_discardBody = false;
    m_discarded = 0;
    m_gzip.reset();
    m_headerBytes = 0;
    m_downNow = 0;
    m_upNow = 0;
    m_vettedInHandshake = false;
    m_attempts = 0;
    m_proxyChallenges = 0;
    m_phase = Phase::connecting;
    m_phaseTimer.stop();
    if (!configure()) {
        return;
    }
    // Counted as curl counts connections: plain http through a proxy all goes to the proxy.
    m_turnKey = !m_proxy.isEmpty() && !isHttps(m_url) ? QStringLiteral("proxy ") + m_proxy : originOf(m_url);
    if (m_connections->admit(shared_from_this(), m_turnKey)) {
        admitted();
    }
}

void Exchange::admitted() {
    if (m_finished || !m_easy) {
        return;
    }
    m_admittedTo = m_turnKey;
    startTimers();
    armPhase(m_plan.connectTimeoutMs);
    const CURLMcode added = curl_multi_add_handle(m_connections->multi(), m_easy);
    if (added != CURLM_OK) {
        fail(HttpErrorKind::unknown, QString::fromUtf8(curl_multi_strerror(added)));
    }
}

bool Exchange::configure() {
    HeaderList headers = m_plan.headers;
    if (m_method != m_plan.method) {
        // Turned into a GET by a redirect: the body and its type stay behind.
        std::erase_if(
            headers, [](const auto& h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    }
    const bool withBody = !m_body.isEmpty() || (m_method != "GET" && m_method != "HEAD");
    curl_slist* list = nullptr;
    const auto add = [&list](const QByteArray& line) { list = curl_slist_append(list, line.constData()); };
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            curl_slist_free_all(list);
            fail(HttpErrorKind::invalidRequest,
                 QStringLiteral("a request header breaks the request's framing"));
            return false;
        }
        // "Name;" is curl's way to send a header without a value; "Name:" would remove it.
        add(value.trimmed().isEmpty() ? name + ';' : name + ": " + value.trimmed());
    }
    // What curl would add of its own: a 100-continue wait before large bodies, a form type on
    // every body, and a catch-all Accept the old client never sent.
    add("Expect:");
    if (withBody && !holds(headers, "Content-Type")) {
        add("Content-Type:");
    }
    if (!holds(headers, "Accept")) {
        add("Accept:");
    }
    m_headerList = list;
    // Path segments normalized as Qt's client sent them ("//" as one); no fragment on the wire.
    m_urlText = m_url.toEncoded(QUrl::FullyEncoded | QUrl::RemoveFragment |
                                (m_url.path().isEmpty() ? QUrl::None : QUrl::NormalizePathSegments));
    m_easy = curl_easy_init();
    CURL* e = m_easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_URL, m_urlText.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorText.data());
    m_errorText[0] = '\0';
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlCallbacks::body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlCallbacks::connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleSeconds);
    if (!mayBeRepeated(m_method)) {
        // A fresh connection cannot be one the server closes as the request goes out, which is
        // when curl would send it again: a change reaches the server once at most.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (m_method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!withBody) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_body.constData());
        if (m_method != "POST") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_method.constData());
        }
    }
    // gzip is inflated here (the request offers it in its headers): curl 7.88 refuses a body
    // of more than one member, which RFC 1952 allows.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (isHttps(m_url)) {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        // With a check of the client's own, it decides (the platform's verdict, host name
        // included, is what it is told); without one, the platform's verification alone.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, m_plan.certificateCheck ? 0L : 2L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &CurlCallbacks::sslContext);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
        curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L); // the store takes Qt's added authorities
        if (m_plan.certificateCheck) {
            // A resumed session skips the verification the check is asked in.
            curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        }
    }
    const ProxyChoice proxy = proxyFor(m_url);
    m_proxy = QString::fromUtf8(proxy.proxy);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.constData());
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.noProxy.constData());
    if (!proxy.proxy.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
        if (!proxy.user.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy.user.constData());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy.password.constData());
        }
    }
    return true;
}

void Exchange::prepareTls(void* sslContext) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // A reply framed by its connection's end is whole only when TLS says so (close_notify);
    // a cut is an error, not the end of the body.
    SSL_CTX_clear_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The verification below runs with this exchange; a renegotiation on the connection, which
    // a later exchange may have by then, would run it again with one that is gone.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    // The authorities the app (and its tests) added to Qt's configuration count as the
    // platform's too.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const QSslCertificate& ca : QSslConfiguration::defaultConfiguration().caCertificates()) {
        const QByteArray der = ca.toDer();
        const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
        if (X509* x = d2i_X509(nullptr, &in, der.size())) {
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
    }
    if (m_plan.certificateCheck) {
        SSL_CTX_set_cert_verify_callback(context, &CurlCallbacks::verify, this);
    }
}

int Exchange::verifyChain(void* storeContext) {
    auto* context = static_cast<X509_STORE_CTX*>(storeContext);
    const bool chainTrusted = X509_verify_cert(context) == 1;
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    const bool trusted = chainTrusted && leaf && namesHost(leaf, m_url.host());
    if (auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()))) {
        SSL_set_ex_data(ssl, trustIndex(), trusted ? &kTrusted : &kUntrusted);
    }
    m_vettedInHandshake = true;
    if (!m_plan.certificateCheck(derOf(leaf), trusted)) {
        m_certificateRefused = true;
        return 0;
    }
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
}

bool Exchange::vetConnection() {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
        m_certificateRefused = true;
        return false;
    }
    auto* ssl = static_cast<SSL*>(info->internals);
    const auto* trusted = static_cast<const int*>(SSL_get_ex_data(ssl, trustIndex()));
    X509* leaf = SSL_get1_peer_certificate(ssl);
    const QByteArray der = derOf(leaf);
    X509_free(leaf);
    if (!m_plan.certificateCheck(der, trusted && *trusted == kTrusted)) {
        m_certificateRefused = true;
        return false;
    }
    return true;
}

bool Exchange::connectionReady() {
    // curl sends the request again when a reused connection died before any answer. A request
    // that may be repeated gets that once; any other never rides on a reused connection, and
    // should curl try it a second time all the same, that try is stopped here.
    // (A proxy's 407 challenge, answered by curl with credentials, is no resend.)
    if (++m_attempts > (mayBeRepeated(m_method) ? 2 : 1) + m_proxyChallenges) {
        m_closedUnanswered = true;
        return false;
    }
    m_wentOut = true;
    // A connection vetted earlier is vetted again: the check may have changed its mind.
    if (isHttps(m_url) && m_plan.certificateCheck && !std::exchange(m_vettedInHandshake, false) &&
        !vetConnection()) {
        return false;
    }
    m_phase = m_body.isEmpty() || m_method == "HEAD" ? Phase::receiving : Phase::sending;
    armPhase(m_phase == Phase::sending ? m_plan.sendTimeoutMs : m_plan.receiveTimeoutMs);
    return true;
}

bool Exchange::progressed(qint64 downNow, qint64 upNow) {
    if (upNow > m_upNow) {
        m_upNow = upNow;
        if (m_phase == Phase::sending) {
            if (m_upNow >= m_body.size()) {
                m_phase = Phase::receiving;
                armPhase(m_plan.receiveTimeoutMs);
            } else {
                armPhase(m_plan.sendTimeoutMs); // the send limit counts from the last progress
            }
        }
    }
    if (downNow > m_downNow) {
        m_downNow = downNow;
        heard(0);
    }
    return true;
}

void Exchange::heard(qint64 headerBytes) {
    m_headerBytes += headerBytes;
    // An answer may come before the whole body went out; nothing more is sent then.
    m_phase = Phase::receiving;
    armPhase(m_plan.receiveTimeoutMs); // re-armed with every byte: an inactivity limit
}

bool Exchange::tookHeaderLine(QByteArrayView line) {
    heard(line.size());
    const QByteArray text = line.toByteArray().trimmed();
    if (text.startsWith("HTTP/")) {
        // A new head: an interim 1xx, or the answer itself. Only HTTP/1.x speaks on this
        // connection (curl takes "HTTP/2 200" too, which no HTTP/1.1 server sends).
        const QList<QByteArray> parts = text.split(' ');
        const bool digits =
            parts.size() >= 2 && parts[1].size() == 3 &&
            std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || (parts[0] != "HTTP/1.1" && parts[0] != "HTTP/1.0")) {
            m_malformed = QStringLiteral("a status line that is not HTTP/1.x");
            return false;
        }
        m_status = parts[1].toInt();
        if (m_status == 407) {
            ++m_proxyChallenges;
        }
        m_replyHeaders.clear();
        m_headComplete = false;
        return true;
    }
    if (text.isEmpty()) {
        if (m_status >= 100 && m_status < 200) {
            return true;
        }
        m_headComplete = true;
        watchTlsEnd();
        m_discardBody = m_plan.followRedirects && isRedirect(m_status) && holds(m_replyHeaders, "Location");
        const std::optional<QByteArray> length = valueOf(m_replyHeaders, "Content-Length");
        const QByteArray coding =
            valueOf(m_replyHeaders, "Content-Encoding").value_or(QByteArray()).trimmed().toLower();
        const bool encoded = m_plan.decodeGzip && (coding == "gzip" || coding == "x-gzip");
        m_gzip.reset(encoded ? new GzipStream(m_plan.maxResponseBytes) : nullptr);
        bool ok = false;
        const qint64 announced = length ? length->trimmed().toLongLong(&ok) : 0;
        // Checked, never reserved: the body is taken as it comes.
        if (ok && !encoded && m_method != "HEAD" && announced > m_plan.maxResponseBytes) {
            m_tooLarge = true;
            m_tooLargeWhy = QStringLiteral("%1 bytes announced").arg(announced);
            return false;
        }
        return true;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !m_replyHeaders.empty()) {
        m_replyHeaders.back().second += ' ' + text; // a folded line continues the one before
        return true;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0) {
        return true;
    }
    m_replyHeaders.emplace_back(text.left(colon).trimmed(), text.mid(colon + 1).trimmed());
    return true;
}

bool Exchange::tookBody(const char* data, std::size_t size) {
    const auto n = static_cast<qint64>(size);
    if (m_discardBody) {
        m_discarded += n;
        if (m_discarded > m_plan.maxResponseBytes) {
            m_tooLarge = true;
            m_tooLargeWhy = QStringLiteral("a redirect's body");
            return false;
        }
        return true;
    }
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    if (m_gzip) {
        switch (m_gzip->feed(bytes, m_replyBody)) {
        case GzipStream::Result::ok:
            return true;
        case GzipStream::Result::tooLarge:
            m_tooLarge = true;
            m_tooLargeWhy = QStringLiteral("inflated past it");
            return false;
        case GzipStream::Result::malformed:
            m_malformed = QStringLiteral("a gzip body that does not inflate");
            return false;
        }
    }
    if (!appendWithin(m_replyBody, bytes, m_plan.maxResponseBytes)) {
        m_tooLarge = true;
        m_tooLargeWhy = QStringLiteral("more arrived");
        return false;
    }
    return true;
}

void Exchange::transferEnded(int code) {
    if (m_finished || !m_easy) {
        return;
    }
    m_movedBefore += m_headerBytes + m_downNow + m_upNow;
    m_downBefore += m_headerBytes + m_downNow;
    m_headerBytes = m_downNow = m_upNow = 0;
    if (code == CURLE_OK) {
        hopAnswered();
    } else {
        failTransfer(code);
    }
}

void Exchange::watchTlsEnd() {
    m_readToClose = false;
    m_closeNotified = false;
    const bool noBody =
        m_method == "HEAD" || m_status == 204 || m_status == 304 || (m_status >= 100 && m_status < 200);
    if (!isHttps(m_url) || noBody || holds(m_replyHeaders, "Content-Length") ||
        holds(m_replyHeaders, "Transfer-Encoding")) {
        return;
    }
    // Framed by the connection's end, which over TLS is only an end with close_notify: curl
    // takes a cut for one, so the alert is watched for here. The connection is not kept after
    // such a body, so the watch goes with it.
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
        return;
    }
    m_readToClose = true;
    auto* ssl = static_cast<SSL*>(info->internals);
    SSL_set_msg_callback(ssl, &CurlCallbacks::tlsMessage);
    SSL_set_msg_callback_arg(ssl, this);
}

void Exchange::hopAnswered() {
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    m_status = static_cast<int>(status);
    if (m_gzip && !m_gzip->endsCleanly()) {
        fail(HttpErrorKind::malformedReply, QStringLiteral("a gzip body that ends inside a member"));
        return;
    }
    if (m_readToClose && !m_closeNotified) {
        fail(HttpErrorKind::unknown,
             QStringLiteral("the TLS connection ended inside the reply, without close_notify"));
        return;
    }
    if (m_status == 407 && !m_proxy.isEmpty()) {
        fail(HttpErrorKind::proxyAuthentication, QStringLiteral("the proxy asks for credentials"));
        return;
    }
    const std::optional<QByteArray> location = valueOf(m_replyHeaders, "Location");
    if (m_plan.followRedirects && isRedirect(m_status) && location) {
        const QUrl next = m_url.resolved(QUrl::fromEncoded(location->trimmed()));
        if (!next.isValid()) {
            fail(HttpErrorKind::redirectRefused,
                 QStringLiteral("a redirect to an address that does not read"));
            return;
        }
        // A request with credentials follows a redirect only within its origin: every hop
        // allowed keeps it, so each target is held against the first URL.
        if (m_plan.guardRedirects && originOf(m_first) != originOf(next)) {
            HttpResponse response;
            response.statusCode = m_status;
            response.headers = responseHeaders(m_replyHeaders, false);
            m_result.response = std::move(response);
            m_result.refusedRedirect = next;
            fail(HttpErrorKind::badResponse,
                 QStringLiteral("redirect to another origin refused: ") + originText(next));
            return;
        }
        const QString scheme = next.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            fail(HttpErrorKind::redirectRefused,
                 QStringLiteral("a redirect to an address that is not http(s)"));
            return;
        }
        if (isHttps(m_url) && scheme == QLatin1String("http")) {
            fail(HttpErrorKind::redirectRefused, QStringLiteral("a redirect from https to http refused"));
            return;
        }
        if (m_hops >= kMaxRedirects) {
            fail(HttpErrorKind::redirectRefused, QStringLiteral("too many redirects"));
            return;
        }
        // What the redirect carried is no part of the answer.
        if (m_status != 307 && m_status != 308 && m_method != "HEAD") {
            m_method = "GET";
            m_body = QByteArray();
        }
        m_url = next;
        ++m_hops;
        dropTransfer();
        beginHop();
        return;
    }
    HttpResponse response;
    response.statusCode = m_status;
    const bool inflated = m_gzip != nullptr;
    response.headers = responseHeaders(m_replyHeaders, inflated);
    response.body = std::move(m_replyBody);
    dropTransfer();
    succeed(std::move(response));
}

void Exchange::failTransfer(int code) {
    const auto curlCode = static_cast<CURLcode>(code);
    const QString why = m_errorText[0] ? QString::fromUtf8(m_errorText.data())
                                       : QString::fromUtf8(curl_easy_strerror(curlCode));
    if (m_tooLarge) {
        fail(HttpErrorKind::responseTooLarge, m_tooLargeWhy);
        return;
    }
    if (m_certificateRefused) {
        fail(HttpErrorKind::badCertificate, httpErrorKindName(HttpErrorKind::badCertificate));
        return;
    }
    if (!m_malformed.isEmpty()) {
        fail(HttpErrorKind::malformedReply, m_malformed);
        return;
    }
    if (m_closedUnanswered) {
        fail(HttpErrorKind::connectionError,
             QStringLiteral("the server closed the connection before it answered"));
        return;
    }
    if (!m_proxy.isEmpty()) {
        long tunnel = 0;
        curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
        long port = 0;
        curl_easy_getinfo(m_easy, CURLINFO_PRIMARY_PORT, &port);
        const bool atProxy = curlCode == CURLE_COULDNT_RESOLVE_PROXY ||
                             (curlCode == CURLE_COULDNT_CONNECT &&
                              (port == proxyPort(m_proxy) ||
                               why.contains(QStringLiteral(" port %1 ").arg(proxyPort(m_proxy)))));
        if (tunnel == 407) {
            fail(HttpErrorKind::proxyAuthentication, QStringLiteral("the proxy asks for credentials"));
            return;
        }
        if (tunnel >= 300 || atProxy) {
            fail(HttpErrorKind::proxyRefused,
                 tunnel >= 300 ? QStringLiteral("the proxy refused the tunnel with status %1").arg(tunnel)
                               : QStringLiteral("the proxy could not be reached: ") + why);
            return;
        }
    }
    const bool answered = m_status != 0;
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        fail(HttpErrorKind::connectionError, why);
        return;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
        fail(HttpErrorKind::badCertificate, why);
        return;
    case CURLE_GOT_NOTHING:
        fail(HttpErrorKind::connectionError,
             QStringLiteral("the server closed the connection before it answered"));
        return;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // Before the answer began, the server could not be reached; inside it, the answer
        // broke whatever its framing.
        fail(answered ? HttpErrorKind::unknown : HttpErrorKind::connectionError,
             answered ? QStringLiteral("the connection broke inside the reply: ") + why : why);
        return;
    case CURLE_PARTIAL_FILE:
        fail(HttpErrorKind::unknown, QStringLiteral("the reply ended before its body: ") + why);
        return;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
        fail(HttpErrorKind::malformedReply, why);
        return;
    default:
        fail(HttpErrorKind::unknown, why);
        return;
    }
}

void Exchange::checkFloor() {
    const qint64 now = m_clock.elapsed();
    const qint64 window = m_plan.floor.windowMs;
    const qint64 movedNow = moved();
    m_samples.emplace_back(now, movedNow);
    while (m_samples.size() >= 2 && m_samples[1].first <= now - window) {
        m_samples.pop_front();
    }
    if (now < window) {
        return;
    }
    const qint64 since = m_samples.front().first <= now - window ? m_samples.front().second : 0;
    if (movedNow - since < m_plan.floor.bytes) {
        fail(m_phase == Phase::connecting ? HttpErrorKind::connectionTimeout : HttpErrorKind::receiveTimeout,
             QStringLiteral("fewer than %1 bytes moved in %2 ms").arg(m_plan.floor.bytes).arg(window));
    }
}

void Exchange::checkDeadline() {
    const qint64 allowed = scaledDeadlineMs(m_plan.deadlineMs, m_downBefore + m_headerBytes + m_downNow,
                                            m_plan.deadlineGrowthBytesPerSecond);
    const qint64 now = m_clock.elapsed();
    if (now < allowed) {
        m_deadlineTimer.start(
            static_cast<int>(std::min<qint64>(allowed - now, std::numeric_limits<int>::max())));
        return;
    }
    fail(m_phase == Phase::connecting ? HttpErrorKind::connectionTimeout : HttpErrorKind::receiveTimeout,
         QStringLiteral("the exchange went over its deadline of %1 ms").arg(allowed));
}

qint64 Exchange::moved() const {
    return m_movedBefore + m_headerBytes + m_downNow + m_upNow;
}

void Exchange::armPhase(int ms) {
    if (ms > 0) {
        m_phaseTimer.start(ms);
    } else {
        m_phaseTimer.stop();
    }
}

void Exchange::fail(HttpErrorKind kind, QString message) {
    if (m_finished) {
        return;
    }
    m_result.failure = kind;
    m_result.message = std::move(message);
    dropTransfer();
    finish();
}

void Exchange::succeed(HttpResponse response) {
    if (m_finished) {
        return;
    }
    m_result.response = std::move(response);
    finish();
}

void Exchange::finish() {
    if (!m_finished) {
        m_finished = true;
        m_result.requestWentOut = m_wentOut;
        m_phaseTimer.stop();
        m_deadlineTimer.stop();
        m_floorTimer.stop();
        if (m_token) {
            QObject::disconnect(m_token, nullptr, this, nullptr);
        }
        m_connections->leave(this);
    }
    if (!m_waiting) {
        return;
    }
    if (m_connections->quitting()) {
        std::exchange(m_waiting, {}).resume(); // no later turn comes; nothing here runs after it
        return;
    }
    // On a later turn: this may run inside a notifier's signal or a check called from one.
    m_connections->resumeLater(shared_from_this());
    QTimer::singleShot(0, this, [this] { resumeWaiting(); });
}

void Exchange::resumeWaiting() {
    if (m_waiting) {
        const std::shared_ptr<Exchange> held = shared_from_this(); // the frame may let it go
        std::exchange(m_waiting, {}).resume();
    }
}

void Exchange::dropTransfer() {
    if (m_easy) {
        curl_multi_remove_handle(m_connections->multi(), m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    if (m_headerList) {
        curl_slist_free_all(m_headerList);
        m_headerList = nullptr;
    }
    if (!m_admittedTo.isEmpty()) {
        // The next waiting request to the origin takes the turn (after this one is out of curl).
        m_connections->release(std::exchange(m_admittedTo, QString()));
    }
}

} // namespace kelvory::http_detail
