/*
 * Runs one HTTP request over Qt sockets as a state machine driven by signals and timers: connect,
 * send, receive, and again for each redirect followed. From start, beginHop takes an idle
 * connection of the same origin or opens one, and attach wires its socket so that writeMore sends
 * and drain and feed pass arriving bytes to the reply reader. An exchange ends through fail or
 * succeed, and both call finish, which wakes the awaiting coroutine. Connections holds the idle
 * sockets and weak references to the running exchanges, so closing or quitting can cancel them. An
 * exchange has to be owned by a shared_ptr before start, because it hands out references to
 * itself.
 */
#include "platform/http_exchange.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

namespace kelvory::http_detail {

namespace {

// The most the socket holds of what arrived before it is read, and the most read at a time:
// the network is read no faster than the reply is taken, so nothing piles up in between.
constexpr qint64 kReadChunk = qint64{256} * 1024;
// Pieces of a large body handed to the socket, and how much may wait in it unsent: the
// socket never holds a second copy of a large upload.
constexpr qsizetype kWritePiece = 256 * 1024;
// Tested before a piece is written, not after, so the socket can hold up to one piece more than
// this: with 1023 KiB waiting, another 256 KiB still goes in.
constexpr qint64 kWriteAhead = qint64{1024} * 1024;
// Kept-alive connections: how long one may sit idle, and how many per origin.
constexpr qint64 kIdleMs = 30'000;
constexpr std::size_t kIdlePerOrigin = 6;
constexpr int kMaxRedirects = 50;

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Any scheme but https gets 80; beginHop turns away what is neither http nor https before a port
// is needed for connecting.
int defaultPort(const QUrl& url) {
    return isHttps(url) ? 443 : 80;
}

// The key under which idle connections are kept and redirects compared. Scheme and host are
// lowered and the port is always written out, so an https URL without a port and one with port 443
// give the same key.
QString originOf(const QUrl& url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort(url)));
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return originOf(a) == originOf(b);
}

// For messages: user info, path, query and fragment are cut off, so credentials or tokens carried
// there do not end up in an error text.
QString originText(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Finds the server's own certificate in order of preference: the peer certificate, the first of
// the chain, then, during a handshake that reported errors, the first error that carries one. With
// none found the result is an empty array, and the certificate check is still called with it.
QByteArray leafCertificateDer(const QSslSocket* socket, const QList<QSslError>* errors) {
    QSslCertificate leaf = socket->peerCertificate();
    if (leaf.isNull() && !socket->peerCertificateChain().isEmpty()) {
        leaf = socket->peerCertificateChain().first();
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

// Maps Qt's socket errors onto the client's own kinds. Failures to reach the host or proxy become
// connectionError and timeouts become connectionTimeout; what is not listed falls to unknown.
HttpErrorKind kindOfSocketError(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::SocketAddressNotAvailableError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyProtocolError:
        return HttpErrorKind::connectionError;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return HttpErrorKind::connectionTimeout;
    // A certificate refused in the sslErrors handler also ends here, since Qt then reports a
    // failed handshake.
    case QAbstractSocket::SslHandshakeFailedError:
        return HttpErrorKind::badCertificate;
    default:
        return HttpErrorKind::unknown;
    }
}

// The headers of an answer as the client hands them on: one entry per name, repeated ones
// joined (Set-Cookie with a line break, as Qt joined them, others with ", ").
HttpHeaders responseHeaders(const http_wire::HeaderList& raw, bool inflated) {
    HttpHeaders out;
    for (const auto& [name, value] : raw) {
        const QString n = QString::fromLatin1(name);
        if (inflated && n.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
            continue; // it counted the compressed body
        }
        const QString v = QString::fromLatin1(value);
        // Two Vary fields with the values a and b become one entry, "a, b". Cookies cannot be
        // joined with a comma, because a cookie's expiry date may contain one.
        if (const std::optional<QString> earlier = out.value(n)) {
            const bool cookie = n.compare(QLatin1String("Set-Cookie"), Qt::CaseInsensitive) == 0;
            out.set(n, *earlier + (cookie ? QStringLiteral("\n") : QStringLiteral(", ")) + v);
        } else {
            out.set(n, v);
        }
    }
    return out;
}

} // namespace

void SocketDeleter::operator()(QTcpSocket* socket) const {
    if (socket) {
        // Possibly on the stack of one of its own signals.
        socket->deleteLater();
    }
}

namespace {
// Disconnects first, because abort can emit signals at once, and a handler still attached would
// re-enter the exchange that is letting the socket go. The pointer is empty afterwards, so a
// second call does nothing.
void dropSocket(SocketPtr& socket) {
    if (socket) {
        QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
        socket->abort();
        socket.reset();
    }
}
} // namespace

Connections::Connections() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // A task that awaits a request at quit ends then, with the request cancelled, instead
        // of staying suspended for good.
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            const std::shared_ptr<Connections> held = shared_from_this(); // through what the tasks do
            // Set before close, so that the exchanges cancelled there resume their coroutines at
            // once through finish instead of queueing a timer.
            m_quitting = true;
            close(QStringLiteral("the application quit"));
            // Exchanges that ended just before the quit are still waiting for their timer. The
            // list is moved out first, since resumed code may call back into this object and
            // change it.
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
    for (auto& c : m_idle) {
        dropSocket(c->socket);
    }
}

// Searches from the newest idle connection to the oldest, dropping stale ones of any origin on the
// way, and stops at the first match. The caller owns what is returned; null means that a new
// connection has to be opened.
std::unique_ptr<Connection> Connections::take(const QString& origin) {
    for (auto it = m_idle.end(); it != m_idle.begin();) {
        --it;
        QTcpSocket* s = (*it)->socket.get();
        // A connection the server closed (or sent something on) while it was idle is gone.
        const bool stale = !s || s->state() != QAbstractSocket::ConnectedState || s->bytesAvailable() > 0 ||
                           (*it)->idleSince.elapsed() > kIdleMs;
        if (stale) {
            dropSocket((*it)->socket);
            // erase returns the element after the removed one, and the decrement at the top of the
            // loop then steps to the one before it, so no entry is skipped.
            it = m_idle.erase(it);
            continue;
        }
        if ((*it)->origin == origin) {
            std::unique_ptr<Connection> found = std::move(*it);
            m_idle.erase(it);
            return found;
        }
    }
    return nullptr;
}

// Takes ownership of a connection whose reply is fully read. Entries are appended, so m_idle stays
// ordered from longest to shortest idle, which take and the search for the oldest below rely on.
void Connections::keep(std::unique_ptr<Connection> connection) {
    if (m_closed) {
        dropSocket(connection->socket);
        return;
    }
    const auto sameOriginCount = std::count_if(
        m_idle.begin(), m_idle.end(), [&](const auto& c) { return c->origin == connection->origin; });
    // With six already idle for this origin, the one idle longest makes room for the seventh;
    // other origins do not count.
    if (static_cast<std::size_t>(sameOriginCount) >= kIdlePerOrigin) {
        const auto oldest = std::find_if(m_idle.begin(), m_idle.end(),
                                         [&](const auto& c) { return c->origin == connection->origin; });
        dropSocket((*oldest)->socket);
        m_idle.erase(oldest);
    }
    connection->idleSince.start();
    m_idle.push_back(std::move(connection));
}

void Connections::enroll(const std::shared_ptr<Exchange>& exchange) {
    m_running.push_back(exchange);
}

// Expired entries go too. That matters when an exchange calls this from its destructor: its weak
// reference can no longer be locked, so the pointer comparison alone would not find it.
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
    // Set before anything is cancelled, so a connection handed back meanwhile is dropped by keep,
    // and an exchange started by resumed code fails in start.
    m_closed = true;
    for (auto& c : m_idle) {
        dropSocket(c->socket);
    }
    m_idle.clear();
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
    // Covers an exchange released while still running. One that finished has already left the list
    // and given up its connection.
    if (m_started && !m_finished) {
        dropConnection();
        m_connections->leave(this);
    }
}

// The exchange may have ended before anyone awaited it. finish then found no handle to resume, so
// it is called again here; its clean-up part is skipped and just the resumption is scheduled.
void Exchange::Ended::await_suspend(std::coroutine_handle<> awaiting) const {
    exchange->m_waiting = awaiting;
    if (exchange->m_finished) {
        exchange->finish();
    }
}

void Exchange::start() {
    m_started = true;
    // Ends as cancelled before any timer or socket exists. The awaiting coroutine still gets its
    // result in the usual way.
    if (m_connections->closed()) {
        fail(HttpErrorKind::cancel, QStringLiteral("the client was closed"));
        return;
    }
    m_clock.start();
    m_first = m_url = m_plan.url;
    m_method = m_plan.method;
    m_body = m_plan.body;
    m_connections->enroll(shared_from_this());
    m_phaseTimer.setSingleShot(true);
    QObject::connect(&m_phaseTimer, &QTimer::timeout, this, [this] {
        // One timer serves the three phases, and the phase current when it fires decides which
        // timeout is reported.
        const HttpErrorKind kind = m_phase == Phase::connecting ? HttpErrorKind::connectionTimeout
                                   : m_phase == Phase::sending  ? HttpErrorKind::sendTimeout
                                                                : HttpErrorKind::receiveTimeout;
        fail(kind, httpErrorKindName(kind));
    });
    // Unlike the phase timer this one is never re-armed, so it spans all redirects and the resend.
    // Zero or less means no deadline.
    if (m_plan.deadlineMs > 0) {
        m_deadlineTimer.setSingleShot(true);
        QObject::connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
            fail(m_phase == Phase::connecting ? HttpErrorKind::connectionTimeout
                                              : HttpErrorKind::receiveTimeout,
                 QStringLiteral("the exchange went over its deadline of %1 ms").arg(m_plan.deadlineMs));
        });
        m_deadlineTimer.start(m_plan.deadlineMs);
    }
    if (m_plan.floor.bytes > 0 && m_plan.floor.windowMs > 0) {
        QObject::connect(&m_floorTimer, &QTimer::timeout, this, [this] { checkFloor(); });
        // About six samples per window: a window of 30000 ms is checked every 5000 ms. The lower
        // bound of 10 ms keeps a tiny window from making the timer spin.
        m_floorTimer.start(std::max(10, m_plan.floor.windowMs / 6));
    }
    if (HttpCancelToken* token = m_plan.cancelToken.get()) {
        m_token = token;
        QObject::connect(token, &HttpCancelToken::cancelled, this,
                         [this] { fail(HttpErrorKind::cancel, QStringLiteral("cancelled")); });
    }
    beginHop();
}

void Exchange::abandon(const QString& why) {
    fail(HttpErrorKind::cancel, why);
}

// Starts a request to m_url with the current method and body. It runs for the first URL and again
// for each redirect, so everything belonging to a single hop is reset here: the head, the write
// position, the reply reader and the certificate state.
void Exchange::beginHop() {
    const QString scheme = m_url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || m_url.host().isEmpty()) {
        fail(HttpErrorKind::unknown, QStringLiteral("not an http(s) address with a host"));
        return;
    }
    http_wire::HeaderList headers = m_plan.headers;
    if (m_method != m_plan.method) {
        // Turned into a GET by a redirect: the body and its type stay behind.
        std::erase_if(
            headers, [](const auto& h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    }
    // A GET without a body gets no length, while a POST without one gets "Content-Length: 0", so
    // the server does not wait for a body.
    if (!m_body.isEmpty() || (m_method != "GET" && m_method != "HEAD")) {
        headers.emplace_back("Content-Length", QByteArray::number(m_body.size()));
    }
    m_head = http_wire::requestHead(m_method, m_url, headers);
    if (m_head.isEmpty()) {
        fail(HttpErrorKind::unknown, QStringLiteral("a request header breaks the request's framing"));
        return;
    }
    m_written = 0;
    // The reader has to know of a HEAD request, because such a reply may announce a length and yet
    // carry no body.
    m_reader = std::make_unique<http_wire::ReplyReader>(
        http_wire::ReplyBounds{m_plan.maxResponseBytes, m_method == "HEAD", m_plan.decodeGzip});
    m_certificateChecked = false;
    if (std::unique_ptr<Connection> kept = m_connections->take(originOf(m_url))) {
        m_connection = std::move(kept);
        m_reused = true;
        attach();
        // A connection vetted earlier is vetted again: the check may have changed its mind.
        if (m_connection->tls && !vetCertificate(m_connection->platformTrusted)) {
            return;
        }
        startSending();
        return;
    }
    openConnection();
}

// Opens a fresh socket for m_url. The connection is stored and its handlers attached before
// connecting begins, since the handlers reach the socket through m_connection.
void Exchange::openConnection() {
    m_reused = false;
    m_phase = Phase::connecting;
    armPhase(m_plan.connectTimeoutMs);
    auto connection = std::make_unique<Connection>();
    connection->origin = originOf(m_url);
    connection->tls = isHttps(m_url);
    QSslSocket* ssl = nullptr;
    if (connection->tls) {
        ssl = new QSslSocket;
        connection->socket.reset(ssl);
    } else {
        connection->socket.reset(new QTcpSocket);
    }
    QTcpSocket* socket = connection->socket.get();
    // Once the buffer is full Qt stops reading from the network, and TCP flow control then slows
    // the sender down.
    socket->setReadBufferSize(kReadChunk);
    m_connection = std::move(connection);
    attach();
    const QString host = m_url.host();
    const auto port = static_cast<quint16>(m_url.port(defaultPort(m_url)));
    if (!ssl) {
        QObject::connect(socket, &QAbstractSocket::connected, this, [this] { startSending(); });
        socket->connectToHost(host, port);
        return;
    }
    QObject::connect(ssl, &QSslSocket::sslErrors, this, [this, ssl](const QList<QSslError>& errors) {
        // Qt emits sslErrors before encrypted. Marking the check as done keeps the encrypted
        // handler from asking a second time, and from recording the certificate as trusted by the
        // platform.
        m_certificateChecked = true;
        m_connection->platformTrusted = false;
        // Refused, the handshake fails and says so.
        if (m_plan.certificateCheck && m_plan.certificateCheck(leafCertificateDer(ssl, &errors), false)) {
            ssl->ignoreSslErrors();
        }
    });
    QObject::connect(ssl, &QSslSocket::encrypted, this, [this] {
        // No sslErrors came, so the platform accepted the certificate. The caller's check still
        // has its say before a byte of the request is written.
        if (!m_certificateChecked) {
            m_certificateChecked = true;
            m_connection->platformTrusted = true;
            if (!vetCertificate(true)) {
                return;
            }
        }
        startSending();
    });
    ssl->connectToHostEncrypted(host, port);
}

// Connects the socket to this exchange, for a new connection and a reused one alike. The exchange
// is the context object of each handler, which lets keepOrDropConnection remove them all in one
// call.
void Exchange::attach() {
    QTcpSocket* socket = m_connection->socket.get();
    QObject::connect(socket, &QIODevice::readyRead, this, [this] { drain(); });
    auto wrote = [this](qint64 bytes) {
        m_moved += bytes;
        if (m_phase == Phase::sending) {
            armPhase(m_plan.sendTimeoutMs); // the send limit counts from the last progress
        }
        writeMore();
    };
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        // Over TLS, progress is what reaches the network, so encrypted bytes feed the counter and
        // the send limit. The plain signal just prompts writeMore and is not counted, or each byte
        // would count twice.
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, this, wrote);
        QObject::connect(ssl, &QIODevice::bytesWritten, this, [this](qint64) { writeMore(); });
    } else {
        QObject::connect(socket, &QIODevice::bytesWritten, this, wrote);
    }
    // One ending can raise both errorOccurred and disconnected. Whichever comes first deals with
    // it and drops the socket's handlers, so the other no longer arrives.
    QObject::connect(socket, &QAbstractSocket::errorOccurred, this,
                     [this, socket](QAbstractSocket::SocketError e) {
                         socketEnded(e == QAbstractSocket::RemoteHostClosedError, socket->errorString(), e);
                     });
    QObject::connect(socket, &QAbstractSocket::disconnected, this,
                     [this] { socketEnded(true, QString(), QAbstractSocket::RemoteHostClosedError); });
}

// Asks the caller's check about the connected peer. On refusal it has already failed the exchange
// and dropped the connection, so a caller that gets false has to return without touching either.
bool Exchange::vetCertificate(bool platformTrusted) {
    if (!m_plan.certificateCheck) {
        return true;
    }
    const auto* ssl = qobject_cast<const QSslSocket*>(m_connection->socket.get());
    if (!ssl || !m_plan.certificateCheck(leafCertificateDer(ssl, nullptr), platformTrusted)) {
        fail(HttpErrorKind::badCertificate, httpErrorKindName(HttpErrorKind::badCertificate));
        return false;
    }
    return true;
}

// Restarts the limit from now. Zero or less means no limit, and then the timer of the previous
// phase has to be stopped, or it would fire in this one.
void Exchange::armPhase(int ms) {
    if (ms > 0) {
        m_phaseTimer.start(ms);
    } else {
        m_phaseTimer.stop();
    }
}

// Under TLS data waits in two places, as plain text not yet encrypted and as encrypted bytes not
// yet sent, and both count. Needs a live m_connection.
qint64 Exchange::pendingWrites() const {
    const QTcpSocket* socket = m_connection->socket.get();
    qint64 pending = socket->bytesToWrite();
    if (const auto* ssl = qobject_cast<const QSslSocket*>(socket)) {
        pending += ssl->encryptedBytesToWrite();
    }
    return pending;
}

void Exchange::startSending() {
    if (m_finished) {
        return;
    }
    m_phase = Phase::sending;
    armPhase(m_plan.sendTimeoutMs);
    writeMore();
}

// Hands over as much as the write-ahead limit allows, then returns; the bytesWritten signals call
// it again. m_written counts head and body as one stream, so a call resumes where the last one
// stopped. A body of 600 KiB goes out as the head, then pieces of 256, 256 and 88 KiB.
void Exchange::writeMore() {
    if (m_finished || m_phase != Phase::sending || !m_connection) {
        return;
    }
    QTcpSocket* socket = m_connection->socket.get();
    const qsizetype total = m_head.size() + m_body.size();
    while (m_written < total && pendingWrites() < kWriteAhead) {
        qint64 n = 0;
        if (m_written < m_head.size()) {
            // The head, and a small body with it in one write.
            QByteArray piece = m_head.mid(m_written);
            if (m_body.size() <= kWritePiece) {
                piece += m_body;
            }
            n = socket->write(piece);
        } else {
            // With a head of 200 bytes and 262344 written, the next piece starts at body offset
            // 262144.
            const qsizetype offset = m_written - m_head.size();
            n = socket->write(m_body.constData() + offset, std::min(kWritePiece, m_body.size() - offset));
        }
        if (n <= 0) {
            return; // the socket says why
        }
        m_written += static_cast<qsizetype>(n);
    }
    // Waits until the socket's buffers are empty, so the receive limit does not start while an
    // upload is still draining.
    if (m_written == total && pendingWrites() == 0) {
        startReceiving();
    }
}

void Exchange::startReceiving() {
    if (m_phase != Phase::receiving) {
        m_phase = Phase::receiving;
        armPhase(m_plan.receiveTimeoutMs);
    }
}

// Reads until the socket is empty. Feeding bytes can end the exchange or start the next hop on
// another connection, so both are tested before the old connection is touched again.
void Exchange::drain() {
    const Connection* reading = m_connection.get();
    while (!m_finished && m_connection.get() == reading && reading->socket->bytesAvailable() > 0) {
        const qint64 want = std::min(reading->socket->bytesAvailable(), kReadChunk);
        // The scratch buffer only grows, up to the 256 KiB chunk size, and is reused for later
        // reads and hops.
        if (m_scratch.size() < want) {
            m_scratch.resize(static_cast<qsizetype>(want));
        }
        const qint64 n = reading->socket->read(m_scratch.data(), m_scratch.size());
        if (n <= 0) {
            return;
        }
        m_moved += n;
        // An answer may come before the whole body went out; nothing more is sent then.
        m_phase = Phase::receiving;
        armPhase(m_plan.receiveTimeoutMs); // re-armed with every byte: an inactivity limit
        feed(QByteArrayView(m_scratch.constData(), static_cast<qsizetype>(n)));
    }
}

// Runs the reader over one chunk, which may hold the head, body and end of a reply together, so it
// loops until more input is needed or the reply is over. After replyDone it has to return at once:
// a redirect may have replaced m_reader by then.
void Exchange::feed(QByteArrayView bytes) {
    for (;;) {
        switch (m_reader->read(bytes)) {
        case http_wire::ReplyReader::Event::needMore:
            return;
        case http_wire::ReplyReader::Event::head:
            headArrived();
            if (m_finished) {
                return;
            }
            continue;
        case http_wire::ReplyReader::Event::done:
            // Bytes beyond the end of the reply belong to no request, so they rule out using the
            // connection again.
            replyDone(!bytes.isEmpty() || m_connection->socket->bytesAvailable() > 0);
            return;
        case http_wire::ReplyReader::Event::failed:
            readerFailed();
            return;
        }
    }
}

// Decides whether a 3xx is followed, but merely notes the target. The next hop starts in
// replyDone, once the redirect's own body is read, so that its connection can be kept.
void Exchange::headArrived() {
    const http_wire::ReplyHead& head = m_reader->head();
    if (!m_plan.followRedirects || !isRedirect(head.status)) {
        return;
    }
    const std::optional<QByteArray> location = head.value("Location");
    if (!location) {
        return; // nowhere to go: the 3xx is the answer
    }
    // Location may be relative: "/b" is resolved against the URL of the current hop, not the first
    // one.
    const QUrl next = m_url.resolved(QUrl::fromEncoded(location->trimmed()));
    if (!next.isValid()) {
        fail(HttpErrorKind::unknown, QStringLiteral("a redirect to an address that does not read"));
        return;
    }
    // A request with credentials follows a redirect only within its origin: every hop allowed
    // keeps it, so each target is held against the first URL.
    if (m_plan.guardRedirects && !sameOrigin(m_first, next)) {
        HttpResponse response;
        response.statusCode = head.status;
        response.headers = responseHeaders(head.headers, false);
        // The caller gets the 3xx head and the refused target along with the failure, so all three
        // are stored before fail ends the exchange.
        m_result.response = std::move(response);
        m_result.refusedRedirect = next;
        fail(HttpErrorKind::badResponse,
             QStringLiteral("redirect to another origin refused: ") + originText(next));
        return;
    }
    const QString scheme = next.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        fail(HttpErrorKind::unknown, QStringLiteral("a redirect to an address that is not http(s)"));
        return;
    }
    if (isHttps(m_url) && scheme == QLatin1String("http")) {
        fail(HttpErrorKind::unknown, QStringLiteral("a redirect from https to http refused"));
        return;
    }
    // Fifty redirects are followed; the fifty-first fails, which also ends a loop.
    if (m_hops >= kMaxRedirects) {
        fail(HttpErrorKind::unknown, QStringLiteral("too many redirects"));
        return;
    }
    m_redirectTo = next;
}

void Exchange::replyDone(bool moreFollows) {
    // Worked out first, because the steps below clear m_body and give the connection away. A reply
    // that came before the whole request went out leaves the stream in mid-request, so that
    // connection is dropped.
    const bool reusable = m_reader->keepsConnection() && !moreFollows &&
                          m_written == m_head.size() + m_body.size() && pendingWrites() == 0;
    if (m_redirectTo) {
        // What the redirect carried is no part of the answer.
        const int status = m_reader->head().status;
        // 307 and 308 repeat the request as it was. After 301, 302 or 303 a POST becomes a GET
        // without its body, while HEAD stays HEAD.
        if (status != 307 && status != 308 && m_method != "HEAD") {
            m_method = "GET";
            m_body = QByteArray();
        }
        // Clearing the target as it is taken keeps the next reply from being treated as a redirect
        // too.
        m_url = *std::exchange(m_redirectTo, std::nullopt);
        ++m_hops;
        // Given back before beginHop, so a redirect within the origin can take this same
        // connection again.
        keepOrDropConnection(reusable);
        beginHop();
        return;
    }
    HttpResponse response;
    response.statusCode = m_reader->head().status;
    response.headers = responseHeaders(m_reader->head().headers, m_reader->inflated());
    response.body = m_reader->takeBody();
    keepOrDropConnection(reusable);
    succeed(std::move(response));
}

void Exchange::socketEnded(bool closedByPeer, const QString& why, int socketError) {
    if (m_finished || !m_connection) {
        return;
    }
    // What the socket still holds is read before its end counts.
    drain();
    if (m_finished || !m_connection) {
        return;
    }
    const auto error = static_cast<QAbstractSocket::SocketError>(socketError);
    const bool beforeAnswer = !m_reader->sawAnything();
    // A kept-alive connection the server dropped just as the request went out: once more on a
    // fresh one.
    if (beforeAnswer && m_reused && m_resends == 0 && m_phase != Phase::connecting &&
        (closedByPeer || error == QAbstractSocket::NetworkError)) {
        ++m_resends;
        dropConnection();
        m_written = 0;
        m_reader = std::make_unique<http_wire::ReplyReader>(
            http_wire::ReplyBounds{m_plan.maxResponseBytes, m_method == "HEAD", m_plan.decodeGzip});
        m_certificateChecked = false;
        openConnection();
        return;
    }
    const QString reason = why.isEmpty() ? QStringLiteral("the connection closed") : why;
    // While connecting, or for errors other than a plain network break, the socket's own error
    // says best what happened, for example a refused connection or a failed handshake.
    if (m_phase == Phase::connecting ||
        (!closedByPeer && (beforeAnswer || error != QAbstractSocket::NetworkError))) {
        fail(kindOfSocketError(error), reason);
        return;
    }
    if (beforeAnswer) {
        fail(HttpErrorKind::connectionError,
             QStringLiteral("the server closed the connection before it answered"));
        return;
    }
    if (!closedByPeer) {
        // Reset inside the answer: whatever framing it had, it did not end as it should.
        fail(HttpErrorKind::unknown, QStringLiteral("the connection broke inside the reply: ") + reason);
        return;
    }
    // A reply may have neither a length nor chunks and end with the connection. The reader knows
    // whether the close completes it or cuts it short.
    if (m_reader->end() == http_wire::ReplyReader::Event::done) {
        replyDone(false);
        return;
    }
    readerFailed();
}

void Exchange::readerFailed() {
    switch (m_reader->failure()) {
    case http_wire::ReplyFailure::tooLarge:
        fail(HttpErrorKind::responseTooLarge, m_reader->failureText());
        return;
    case http_wire::ReplyFailure::truncated:
        // Cut short inside the body: the network failed the answer, which the server began.
        fail(m_reader->headComplete() ? HttpErrorKind::unknown : HttpErrorKind::connectionError,
             m_reader->failureText());
        return;
    case http_wire::ReplyFailure::malformed:
    case http_wire::ReplyFailure::none:
        break;
    }
    fail(HttpErrorKind::unknown, m_reader->failureText());
}

// Fails the exchange when too few bytes, sent and received together, moved within the last window.
// It runs in all phases, so a stalled connect is caught as well.
void Exchange::checkFloor() {
    const qint64 now = m_clock.elapsed();
    const qint64 window = m_plan.floor.windowMs;
    m_samples.emplace_back(now, m_moved);
    // Leaves at the front the newest sample that is at least one window old. With a window of 6000
    // ms and a sample each second, at 7000 the front is the one taken at 1000.
    while (m_samples.size() >= 2 && m_samples[1].first <= now - window) {
        m_samples.pop_front();
    }
    if (now < window) {
        return;
    }
    // If no sample is that old yet, counting starts from zero at the start. With a floor of 4096
    // bytes, 7000 moved at the front sample and 10000 now, just 3000 moved in the window and the
    // exchange fails.
    const qint64 since = m_samples.front().first <= now - window ? m_samples.front().second : 0;
    if (m_moved - since < m_plan.floor.bytes) {
        fail(m_phase == Phase::connecting ? HttpErrorKind::connectionTimeout : HttpErrorKind::receiveTimeout,
             QStringLiteral("fewer than %1 bytes moved in %2 ms").arg(m_plan.floor.bytes).arg(window));
    }
}

// The first ending wins: later calls, such as a timeout after a cancel, change nothing. The result
// is stored before finish, which may resume the coroutine on the spot when the application quits.
void Exchange::fail(HttpErrorKind kind, QString message) {
    if (m_finished) {
        return;
    }
    m_result.failure = kind;
    m_result.message = std::move(message);
    dropConnection();
    finish();
}

// replyDone has already kept or dropped the connection by now, so unlike fail this has none to
// drop.
void Exchange::succeed(HttpResponse response) {
    if (m_finished) {
        return;
    }
    m_result.response = std::move(response);
    finish();
}

// Reached when the exchange ends and again from await_suspend if the end came first. The first
// block runs once; the rest needs a waiting coroutine, so whichever of the two comes second
// schedules the resumption.
void Exchange::finish() {
    if (!m_finished) {
        m_finished = true;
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
    // On a later turn: this may run inside a socket's signal or a check called from one.
    m_connections->resumeLater(shared_from_this());
    QTimer::singleShot(0, this, [this] { resumeWaiting(); });
}

void Exchange::resumeWaiting() {
    if (m_waiting) {
        const std::shared_ptr<Exchange> held = shared_from_this(); // the frame may let it go
        // The handle is cleared before resuming. The timer and the quit handler may both get here,
        // and resuming one suspension twice would be undefined behaviour.
        std::exchange(m_waiting, {}).resume();
    }
}

void Exchange::dropConnection() {
    if (m_connection) {
        dropSocket(m_connection->socket);
        m_connection.reset();
    }
}

// Ends this exchange's hold on the connection; m_connection is empty afterwards on every path.
void Exchange::keepOrDropConnection(bool reusable) {
    if (!m_connection) {
        return;
    }
    if (!reusable || m_connections->closed()) {
        dropConnection();
        return;
    }
    // Removes this exchange's handlers before the socket goes idle. Left in place, they would
    // react to the traffic of the next exchange that takes the connection.
    QObject::disconnect(m_connection->socket.get(), nullptr, this, nullptr);
    m_connections->keep(std::move(m_connection));
}

} // namespace kelvory::http_detail
