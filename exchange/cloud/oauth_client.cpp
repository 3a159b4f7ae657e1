/*
 * Signs a user in through the browser and trades the resulting code, or a refresh token, for OAuth
 * tokens. authorizeWithOAuth opens a LoopbackRedirectListener, sends the browser to the service
 * and suspends until the listener reports a redirect or its deadline. The listener keeps one
 * buffer per socket and a single outcome that is set once; its finished signal only says that the
 * outcome can be read. Sign-in and refresh both end in requestToken, which posts the form and
 * turns the lifetime in the answer into a point in time.
 */
#include "exchange/cloud/oauth_client.h"

#include "exchange/cloud/loopback_redirect.h"

#include "exchange/cloud/cloud_backup.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/bounded_json.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/codecs.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"
#include "platform/http_client.h"
#include "platform/json_reader.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

namespace kelvory {

namespace {

// Upper bound on what one connection may send without completing its request head.
constexpr qsizetype kMaxRequestHead = 16 * 1024;
constexpr int kTokenConnectTimeoutMs = 15'000;
constexpr int kTokenReceiveTimeoutMs = 30'000;
constexpr JsonReader kReadToken("oauth_reply_invalid");

// Queues a complete response and then closes. disconnectFromHost waits for pending bytes to be
// written, so the reply is not cut off, and the connection can carry one answer only.
void answer(QTcpSocket* socket, const char* status, const QByteArray& body) {
    QByteArray reply =
        QByteArray("HTTP/1.1 ") + status +
        "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(reply);
    socket->disconnectFromHost();
}

// The text is longer than the byte count: 32 bytes become 43 characters.
QString randomUrlText(std::size_t bytes) {
    return codec::base64UrlEncode(crypto::secureRandomBytes(bytes), false);
}

} // namespace

// Sets up the deadline without starting it; listen() does that once a port is open. A deadline
// that runs out ends the wait through the same finish() as a redirect does.
LoopbackRedirectListener::LoopbackRedirectListener(QString expectedState, int timeoutMs, QObject* parent)
    : QObject(parent), m_state(std::move(expectedState)) {
    m_server.setMaxPendingConnections(4);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirectListener::accept);
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(timeoutMs);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        finish({std::nullopt, QStringLiteral("timeout")});
    });
}

bool LoopbackRedirectListener::listen() {
    // Port 0 lets the system choose a free one, so port() is meaningful only after this has
    // succeeded.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    m_deadline.start();
    return true;
}

quint16 LoopbackRedirectListener::port() const {
    return m_server.serverPort();
}

void LoopbackRedirectListener::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // A socket outlives the listener until its answer is written; it never calls back into
        // a listener that is gone.
        socket->setParent(nullptr);
        // With no parent left, the socket has to delete itself when the connection ends.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Removes a connection that stays open without ever finishing its request. The socket is
        // the timer's context, so nothing fires if it is already gone.
        QTimer::singleShot(30'000, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Buffers are keyed by address, and a later socket may get the same address; without the
        // removal it would start with the old socket's bytes.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        // Bytes that came in before readyRead was connected raise no new signal, so they are read
        // here.
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

// Runs for each arriving piece of a request and does nothing more until the blank line that ends
// the head is there. Only a GET for "/" with the expected state can set the outcome; other
// requests get an error status and the wait goes on.
void LoopbackRedirectListener::readFrom(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Closing the server does not close connections already taken, so a request may still arrive
    // after the outcome is set.
    if (m_outcome) {
        answer(socket, "404 Not Found", QByteArray());
        return;
    }
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxRequestHead) {
            answer(socket, "431 Request Header Fields Too Large", QByteArray());
        }
        return;
    }
    const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
    const QList<QByteArray> parts = line.split(' ');
    // A usable line looks like "GET /?state=x&code=y HTTP/1.1", which splits into exactly three
    // parts.
    if (parts.size() != 3 || parts[0] != "GET" || !parts[1].startsWith('/')) {
        answer(socket, "400 Bad Request", QByteArray());
        return;
    }
    // The request line carries only path and query, so a fixed origin is put in front to make a
    // complete address for the parser.
    const QUrl target(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(parts[1]), QUrl::StrictMode);
    const QUrlQuery query(target);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QByteArray expected = m_state.toUtf8();
    const QByteArray given = state.toUtf8();
    // The comparison takes no shortcut at the first difference, so its duration does not tell how
    // much of a guess was right. A missing state reads as empty and fails against the random one.
    if (!target.isValid() || target.path() != QLatin1String("/") ||
        !crypto::constantTimeEquals(crypto::view(expected), crypto::view(given))) {
        // Not the redirect of this sign-in: a favicon, a stale tab, or someone else's guess.
        answer(socket, "404 Not Found", QByteArray());
        return;
    }
    Outcome outcome;
    // An error takes precedence over a code, and a redirect with neither becomes "no_code", so the
    // outcome has either a code or an error.
    if (query.hasQueryItem(QStringLiteral("error"))) {
        outcome.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    } else if (query.hasQueryItem(QStringLiteral("code"))) {
        outcome.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    } else {
        outcome.error = QStringLiteral("no_code");
    }
    answer(socket, "200 OK",
           QByteArrayLiteral(
               "<!doctype html><meta charset=\"utf-8\"><title>Kelvory</title>"
               "<p style=\"font:24px sans-serif;text-align:center;margin-top:20vh\">Kelvory &#10003;</p>"));
    finish(std::move(outcome));
}

// The first outcome wins. The deadline and a redirect may both come here, and the second call
// changes nothing.
void LoopbackRedirectListener::finish(Outcome outcome) {
    if (m_outcome) {
        return;
    }
    m_outcome = std::move(outcome);
    m_deadline.stop();
    m_server.close(); // one accepted redirect: nothing further is listened for
    // Later, so that the waiting sign-in, which drops this listener, never runs inside its slots.
    QMetaObject::invokeMethod(this, &LoopbackRedirectListener::finished, Qt::QueuedConnection);
}

// The default only throws, so an application that offers sign-in has to override it.
const Provider<BrowserOpener> browserOpenerProvider{
    "browserOpenerProvider", [](ProviderContainer&) -> std::shared_ptr<BrowserOpener> {
        throw AppError(QStringLiteral("browser_unavailable"),
                       QStringLiteral("browserOpenerProvider needs the desktop's opener"));
    }};

QString pkceVerifier() {
    return randomUrlText(32);
}

// Hashes the verifier's text, not the 32 random bytes it was made from, because the service
// receives that text and repeats the same calculation.
QString pkceChallenge(const QString& verifier) {
    return codec::base64UrlEncode(crypto::sha256(crypto::view(verifier.toLatin1())), false);
}

OAuthClient::OAuthClient(std::shared_ptr<BrowserOpener> browser, std::shared_ptr<Clock> clock,
                         int signInTimeoutMs)
    : m_browser(std::move(browser)), m_clock(std::move(clock)), m_timeoutMs(signInTimeoutMs) {}

// Takes the request by value because the coroutine still needs it after suspending, when the
// caller's object may be gone. The listener has to be open before the address is built, since the
// address contains its port.
QCoro::Task<OAuthTokenReply> OAuthClient::authorizeWithOAuth(OAuthRequest request) {
    // The state ties the redirect to this sign-in, and the verifier ties the later code exchange
    // to it.
    const QString state = randomUrlText(32);
    const QString verifier = pkceVerifier();
    auto listener = std::make_unique<LoopbackRedirectListener>(state, m_timeoutMs);
    if (!listener->listen()) {
        throw AppError(QStringLiteral("oauth_listener_failed"), QStringLiteral("no loopback port"));
    }
    // Used twice: OAuth requires the token request to repeat the exact redirect address sent here.
    const QString redirectUri = QStringLiteral("http://127.0.0.1:") + QString::number(listener->port());

    QUrl url(request.authorizationEndpoint);
    // Starts from the endpoint's own query, so parameters already in its address are kept.
    QUrlQuery query(url);
    const auto add = [&query](const QString& key, const QString& value) {
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("client_id"), request.clientId);
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("redirect_uri"), redirectUri);
    add(QStringLiteral("scope"), request.scopes.join(QLatin1Char(' ')));
    add(QStringLiteral("state"), state);
    add(QStringLiteral("code_challenge"), pkceChallenge(verifier));
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // These are appended, not substituted: a key already added above would appear twice.
    for (const auto& [key, value] : request.extraParameters) {
        add(key, value);
    }
    if (!request.promptValues.isEmpty()) {
        add(QStringLiteral("prompt"), request.promptValues.join(QLatin1Char(' ')));
    }
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);

    if (!m_browser->openUrl(url)) {
        throw AppError(QStringLiteral("browser_unavailable"), QStringLiteral("the browser did not start"));
    }
    // If the redirect was handled while openUrl ran, the signal may already have gone out, and
    // waiting for it would never end. The outcome is set before the signal, so testing it first is
    // enough.
    if (!listener->outcome()) {
        co_await qCoro(listener.get(), &LoopbackRedirectListener::finished);
    }
    // A copy, because the next line destroys the listener that owns the original. Dropping it
    // there frees the port before the token request begins.
    const LoopbackRedirectListener::Outcome outcome = *listener->outcome();
    listener.reset();
    if (outcome.error == QLatin1String("timeout")) {
        throw AppError(QStringLiteral("oauth_timeout"), QStringLiteral("no redirect arrived"));
    }
    if (!outcome.code) {
        throw AppError(QStringLiteral("oauth_denied"), outcome.error.value_or(QString()));
    }
    std::vector<std::pair<QString, QString>> form{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), *outcome.code},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("client_id"), request.clientId},
        {QStringLiteral("code_verifier"), verifier}};
    // An empty secret is left out entirely, not sent as an empty field.
    if (!request.clientSecret.isEmpty()) {
        form.emplace_back(QStringLiteral("client_secret"), request.clientSecret);
    }
    co_return co_await requestToken(request.tokenEndpoint, std::move(form));
}

// Needs no browser or listener. Scopes are sent only when the request names some; OAuth treats a
// missing scope as the one granted before.
QCoro::Task<OAuthTokenReply> OAuthClient::refreshWithOAuth(OAuthRequest request) {
    std::vector<std::pair<QString, QString>> form{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), request.refreshToken},
        {QStringLiteral("client_id"), request.clientId}};
    if (!request.scopes.isEmpty()) {
        form.emplace_back(QStringLiteral("scope"), request.scopes.join(QLatin1Char(' ')));
    }
    if (!request.clientSecret.isEmpty()) {
        form.emplace_back(QStringLiteral("client_secret"), request.clientSecret);
    }
    co_return co_await requestToken(request.tokenEndpoint, std::move(form));
}

// Shared last step of sign-in and refresh. Missing fields stay empty in the reply, and deciding
// whether it is complete is left to the caller.
QCoro::Task<OAuthTokenReply> OAuthClient::requestToken(QString endpoint,
                                                       std::vector<std::pair<QString, QString>> form) {
    HttpClientOptions options;
    options.connectTimeoutMs = kTokenConnectTimeoutMs;
    options.receiveTimeoutMs = kTokenReceiveTimeoutMs;
    options.deadlineMs = kSmallReplyDeadlineMs;
    options.maxResponseBytes = kSmallReplyLimit; // a token answer
    auto client = std::make_shared<HttpClient>(std::move(options));
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = endpoint;
    FormBody body;
    for (auto& [name, value] : form) {
        body.push_back({name, value});
    }
    request.body = std::move(body);
    // The code and the verifier go to the token endpoint and nowhere else.
    request.followRedirects = false;
    // Held locally so that the code after the suspension does not reach through this object for
    // the clock.
    const std::shared_ptr<Clock> clock = m_clock;
    const HttpResponse response = co_await client->send(std::move(request));
    const nlohmann::json reply = co_await decodeJsonBody(response.body);
    const nlohmann::json& top = kReadToken.object(reply, "reply");
    OAuthTokenReply out;
    out.accessToken = kReadToken.optText(top, "access_token");
    out.refreshToken = kReadToken.optText(top, "refresh_token");
    // The upper limit is ten years, 315360000 seconds, which keeps the product in microseconds far
    // inside 64 bits. A value of 3600 adds 3600000000 microseconds, counted from when the answer
    // was decoded. Without the field the expiry stays unset.
    if (const auto seconds = kReadToken.optTruncated(JsonReader::member(top, "expires_in"), "expires_in", 0,
                                                     std::int64_t{10} * 365 * 24 * 3600)) {
        out.expiresAt = clock->now().toUtc().addMicros(*seconds * 1'000'000);
    }
    co_return out;
}

const Provider<OAuthClient> oauthClientProvider{
    "oauthClientProvider", [](ProviderContainer& c) {
        // Kept as a plain pointer, so the container must outlive every client built here.
        ProviderContainer* container = &c;
        // The opener is looked up at the sign-in itself, so a container without one still
        // builds the clients (a refresh needs no browser).
        struct LazyOpener final : BrowserOpener {
            ProviderContainer* container;
            explicit LazyOpener(ProviderContainer* c) : container(c) {}
            // Reads the provider on each call. If it was never overridden, its
            // "browser_unavailable" error passes through the sign-in, which closes the listener as
            // it unwinds.
            bool openUrl(const QUrl& url) override {
                return container->read(browserOpenerProvider)->openUrl(url);
            }
        };
        return std::make_shared<OAuthClient>(std::make_shared<LazyOpener>(container), c.read(clockProvider),
                                             c.read(cloudServiceSettingsProvider)->oauthSignInTimeoutMs);
    }};

} // namespace kelvory
