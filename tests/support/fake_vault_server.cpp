/*
 * Runs an HTTP or HTTPS server on a loopback port inside the test process and builds scripted
 * vault behaviour on top of it. Incoming requests are recorded, then matched by method and path to
 * a handler, then to the fallback, then to a 404; the reply decides whether the answer is sent,
 * delayed, withheld or replaced by a cut connection. The cipher store and the identity install
 * handlers that point back at themselves, so they must live as long as the server takes requests.
 * Helpers make certificates with the openssl tool and provide ports that refuse, stay silent or
 * trickle bytes.
 */
#include "tests/support/fake_vault_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvory::test {

// Header names match in any case and the first of repeated headers wins. A missing header gives
// nullopt, which differs from a header sent with an empty value.
std::optional<QString> RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            return QString::fromUtf8(v);
        }
    }
    return std::nullopt;
}

std::vector<std::pair<QString, QString>> RecordedRequest::formFields() const {
    std::vector<std::pair<QString, QString>> out;
    // Splitting an empty array gives one empty piece, which would show up as a field with no name.
    if (body.isEmpty()) {
        return out;
    }
    for (const QByteArray& pair : body.split('&')) {
        // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c", while a
        // bare "a" gives an empty value.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // A raw "+" means a space to a form reader; the client must send "%2B".
        auto decode = [](QByteArray v) {
            // Must come before the percent-decoding, or a decoded "%2B" would become a space too.
            // "a+b%2Bc" gives "a b+c".
            v.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
        };
        out.emplace_back(decode(name), decode(value));
    }
    return out;
}

std::optional<QString> RecordedRequest::formValue(const QString& name) const {
    // The first field of that name wins; the body is parsed afresh on each call.
    for (const auto& [n, v] : formFields()) {
        if (n == name) {
            return v;
        }
    }
    return std::nullopt;
}

nlohmann::json RecordedRequest::json() const {
    // The last argument turns exceptions off: a malformed body gives a discarded value, for which
    // is_object() is false, so callers test the type before reading from it.
    return nlohmann::json::parse(body.toStdString(), nullptr, false);
}

FakeReply FakeReply::json(int status, const nlohmann::json& body) {
    FakeReply r;
    r.status = status;
    r.body = QByteArray::fromStdString(body.dump());
    return r;
}

FakeReply FakeReply::empty(int status) {
    FakeReply r;
    r.status = status;
    // An empty content type makes answer() leave the header out altogether.
    r.contentType.clear();
    return r;
}

FakeReply FakeReply::hangForever() {
    FakeReply r;
    // dispatch() keeps such a request open without a timer until the client disconnects or the
    // server is destroyed.
    r.hang = true;
    return r;
}

namespace {

QByteArray runOpenssl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // Covers a tool that cannot be started, one still running after 30 seconds, a crash and a
    // non-zero exit. All of them throw with the arguments and the error output, so the test shows
    // the cause.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error("openssl failed: " + args.join(' ').toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
    }
    return p.readAllStandardOutput();
}

TestCertificate describe(const QString& certFile, const QString& keyFile) {
    TestCertificate c;
    c.certFile = certFile;
    c.keyFile = keyFile;
    QFile f(certFile);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + certFile.toStdString());
    }
    const auto certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    // Unparsable data gives an empty list and no error, and first() needs at least one element.
    if (certs.isEmpty()) {
        throw std::runtime_error("no certificate in " + certFile.toStdString());
    }
    c.der = certs.first().toDer();
    // Computed by Qt as plain lower-case hex, while the fingerprint below comes from openssl, so a
    // test can compare two independent results for one certificate.
    c.sha256Hex = QString::fromLatin1(QCryptographicHash::hash(c.der, QCryptographicHash::Sha256).toHex());
    // "sha256 Fingerprint=AB:CD:..." (the label's case differs between versions)
    const QString line =
        QString::fromLatin1(runOpenssl({"x509", "-in", certFile, "-noout", "-fingerprint", "-sha256"}))
            .trimmed();
    // Keeps what follows the "=". Without one, indexOf gives -1 and the whole line is kept.
    c.opensslFingerprint = line.mid(line.indexOf(QLatin1Char('=')) + 1);
    return c;
}

} // namespace

TestCertificate makeTestCa(const QString& dir, const QString& name) {
    const QString cert = dir + "/" + name + ".pem";
    const QString key = dir + "/" + name + ".key";
    // Self-signed and valid for two days. -nodes leaves the key unencrypted, so it can be used
    // later without a passphrase; CA:true and keyCertSign are what let it issue the certificates
    // made below.
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name, "-addext",
                "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return describe(cert, key);
}

TestCertificate makeTestCertificate(const QString& dir, const QString& name, const TestCertificate* ca) {
    const QString cert = dir + "/" + name + ".pem";
    const QString key = dir + "/" + name + ".key";
    if (!ca) {
        // The address must be in subjectAltName as an IP entry, since TLS clients check an address
        // against that and not against a DNS name.
        runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"});
        return describe(cert, key);
    }
    const QString csr = dir + "/" + name + ".csr";
    const QString ext = dir + "/" + name + ".ext";
    QFile e(ext);
    if (!e.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write " + ext.toStdString());
    }
    e.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n");
    // openssl reads this file from another process, so the buffered text has to be on disk before
    // it starts.
    e.close();
    runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                "-out", csr, "-subj", "/CN=127.0.0.1"});
    // The extensions are passed in a file because signing a request this way does not copy them
    // from the request by default.
    runOpenssl({"x509", "-req", "-in", csr, "-CA", ca->certFile, "-CAkey", ca->keyFile, "-CAcreateserial",
                "-out", cert, "-days", "2", "-extfile", ext});
    return describe(cert, key);
}

// A request whose answer is held back. The responder writes to the connection's socket,
// so it must go before the socket does: it is dropped when the client disconnects.
struct FakeVaultServer::Held {
    std::unique_ptr<QHttpServerResponder> responder;
    // Turns null by itself when the socket is destroyed, so the timer's callback can test it.
    QPointer<QTcpSocket> socket;
    // Part of the entry, so that erasing the entry also cancels the pending answer.
    QTimer timer;
};

FakeVaultServer::FakeVaultServer() : FakeVaultServer(Options{}) {}

FakeVaultServer::FakeVaultServer(Options options)
    : m_server(std::make_unique<QHttpServer>()), m_tls(options.tls != nullptr) {
    // The certificate is read only here; afterwards just the flag is kept, for the scheme in
    // baseUrl().
    if (options.tls) {
        QFile cf(options.tls->certFile);
        QFile kf(options.tls->keyFile);
        if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read the test certificate");
        }
        const QSslCertificate cert(cf.readAll(), QSsl::Pem);
        // The algorithm is fixed, so the key file must hold an EC key, as the ones made above do.
        const QSslKey key(kf.readAll(), QSsl::Ec, QSsl::Pem);
        m_server->sslSetup(cert, key);
    }
    // No rules are registered on the Qt server, so requests land in this handler and the routing
    // is left to dispatch().
    m_server->setMissingHandler([this](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        RecordedRequest r;
        const QByteArray methodName =
            QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(static_cast<int>(req.method()));
        // Qt's enum names read like "Get"; upper case makes them match the keys that route()
        // stores.
        r.method = QString::fromLatin1(methodName).toUpper();
        r.path = req.url().path();
        // Keeps the percent-escapes that path decodes: for "/a%20b" the path is "/a b" and rawPath
        // stays "/a%20b". Routes are matched on the decoded form.
        r.rawPath = req.url().path(QUrl::FullyEncoded).toLatin1();
        r.query = req.url().query(QUrl::FullyEncoded);
        for (const auto& h : req.headers()) {
            r.headers.emplace_back(h.first, h.second);
        }
        r.body = req.body();
        auto held = std::make_unique<QHttpServerResponder>(std::move(responder));
        // Ownership passes through the bare pointer, and dispatch() takes it back into a
        // unique_ptr as its first step.
        dispatch(std::move(r), held.release());
    });
    // Port 0 lets the system pick a free one, so servers running side by side do not collide. A
    // result of 0 means that listening failed.
    m_port = m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
    if (m_port == 0) {
        throw std::runtime_error("fake vault server could not listen");
    }
}

FakeVaultServer::~FakeVaultServer() {
    // Held answers are dropped before the server and its sockets go.
    m_held.clear();
    m_server.reset();
}

QString FakeVaultServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port);
}

void FakeVaultServer::route(const QString& method, const QString& path, FakeHandler handler) {
    // Routing the same method and path again replaces the handler, so a test can change an answer
    // midway. The path must match exactly and carries no query.
    m_routes[{method.toUpper(), path}] = std::move(handler);
}

void FakeVaultServer::route(const QString& method, const QString& path, FakeReply reply) {
    route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeVaultServer::removeRoute(const QString& method, const QString& path) {
    m_routes.erase({method.toUpper(), path});
}

// Returns copies in order of arrival, whatever the method, so the result stays valid while further
// requests come in.
std::vector<RecordedRequest> FakeVaultServer::requestsTo(const QString& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : m_requests) {
        if (r.path == path) {
            out.push_back(r);
        }
    }
    return out;
}

namespace {
void answer(QHttpServerResponder& responder, const FakeReply& reply) {
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    if (!reply.contentType.isEmpty()) {
        responder.writeHeader("Content-Type", reply.contentType);
    }
    for (const auto& h : reply.headers) {
        responder.writeHeader(h.first, h.second);
    }
    // States the exact body size, so that the client knows where the answer ends while the
    // connection stays open.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}
} // namespace

void FakeVaultServer::dispatch(RecordedRequest request, void* rawResponder) {
    std::unique_ptr<QHttpServerResponder> responder(static_cast<QHttpServerResponder*>(rawResponder));
    // Recorded before the handler runs, so requests that are later held or cut are counted as
    // well.
    m_requests.push_back(request);
    const auto it = m_routes.find({request.method, request.path});
    const FakeReply reply = it != m_routes.end() ? it->second(request)
                            : m_fallback         ? m_fallback(request)
                                                 : FakeReply::json(404, {{"message", "Not found"}});
    // Closing wins over a hang or a delay. The abort comes before anything is written, so the
    // client sees a broken connection and no HTTP status.
    if (reply.close) {
        if (auto* s = responder->socket()) {
            s->abort();
        }
        return;
    }
    if (!reply.hang && reply.delayMs <= 0) {
        answer(*responder, reply);
        return;
    }
    // The callbacks below know the entry by this number and not by pointer. Disconnect and timeout
    // can come in either order, and erasing a number that is already gone does nothing.
    const quint64 id = m_nextHeld++;
    auto held = std::make_unique<Held>();
    // Has to be read before the next line moves the responder away.
    held->socket = responder->socket();
    held->responder = std::move(responder);
    if (held->socket) {
        connect(held->socket, &QTcpSocket::disconnected, this, [this, id] { m_held.erase(id); });
    }
    // A hang takes precedence over a delay: it gets no timer, so only a disconnect or the server's
    // end removes it.
    if (!reply.hang) {
        held->timer.setSingleShot(true);
        connect(&held->timer, &QTimer::timeout, this, [this, id, reply] {
            const auto h = m_held.find(id);
            if (h == m_held.end()) {
                return;
            }
            if (h->second->socket && h->second->socket->state() == QAbstractSocket::ConnectedState) {
                answer(*h->second->responder, reply);
            }
            // Last, because it destroys the entry together with its responder and the timer that
            // has just fired.
            m_held.erase(h);
        });
        held->timer.start(reply.delayMs);
    }
    // The timer is already started, but it fires only from the event loop, so the entry is in the
    // map by then.
    m_held.emplace(id, std::move(held));
}

quint16 closedLoopbackPort() {
    // Bound but never listening, and held for the whole process: connecting is refused, and no
    // other test process running beside this one can be given the port for a server of its
    // own (a port merely found free and let go could be, and then took the requests meant to
    // fail). Without SO_REUSEADDR nobody else can bind it while this socket holds it.
    static const quint16 port = [] {
        // Close-on-exec keeps the descriptor out of programs the tests start, such as openssl,
        // which could otherwise hold the port after this process ends.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::runtime_error("no socket for a closed loopback port");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // Binding to port 0 makes the kernel choose; getsockname then writes the chosen port back
        // into the address.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("no free loopback port");
        }
        // The port is stored in network byte order: on a little-endian machine 8080 would read as
        // 36895 without the conversion.
        return ntohs(address.sin_port);
    }();
    return port;
}

SilentServer::SilentServer() : m_server(std::make_unique<QTcpServer>()) {
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        throw std::runtime_error("silent server could not listen");
    }
    // Accepted sockets are children of the server and simply never written to. Nor read: a
    // socket left as it comes reads whatever arrives into its own buffer, so a large upload
    // would go out whole as fast as the machine allows; with its buffer at one byte the
    // system's buffers fill and the sender stalls.
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            socket->setReadBufferSize(1);
            socket->setParent(m_server.get());
            ++m_connections;
        }
    });
}

// Destroying the server also deletes the accepted sockets, its children, which ends the
// connections still open.
SilentServer::~SilentServer() = default;

quint16 SilentServer::port() const {
    return m_server->serverPort();
}

QString SilentServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

DrippingServer::DrippingServer(int intervalMs)
    : m_server(std::make_unique<QTcpServer>()), m_intervalMs(intervalMs) {
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        throw std::runtime_error("dripping server could not listen");
    }
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
        while (m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            socket->setParent(m_server.get());
            ++m_connections;
            // A child of the socket, so the dripping stops when the socket is deleted.
            auto* drip = new QTimer(socket);
            // The headers once the request has come, then a byte per interval.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, drip, this] {
                // The request's content is discarded; its first bytes are enough to start the
                // answer.
                socket->readAll();
                // A running timer means that the headers are out. A request arriving in several
                // pieces must not start a second response.
                if (drip->isActive()) {
                    return;
                }
                // Promises far more than a test waits for: at 100 ms a byte the body would take
                // 100,000 seconds, over 27 hours. The client therefore keeps receiving data
                // without reaching the end.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: 1000000\r\n\r\n");
                drip->start(m_intervalMs);
            });
            QObject::connect(drip, &QTimer::timeout, socket, [socket, this] {
                // Spaces are valid JSON whitespace, so the text stays an unfinished object and not
                // a malformed one.
                socket->write(m_bytesSent == 0 ? "{" : " ");
                ++m_bytesSent;
            });
        }
    });
}

DrippingServer::~DrippingServer() = default;

quint16 DrippingServer::port() const {
    return m_server->serverPort();
}

QString DrippingServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

FakeCipherStore::FakeCipherStore(FakeVaultServer& server, nlohmann::ordered_json reply)
    : m_reply(std::move(reply)) {
    // The loops over the ciphers and the push in create() rely on an array being there, so a
    // missing or differently typed entry is replaced by an empty one.
    if (!m_reply.contains("ciphers") || !m_reply["ciphers"].is_array()) {
        m_reply["ciphers"] = nlohmann::ordered_json::array();
    }
    // The reply and its delay are read when the request comes, so changes made by requests or by
    // the test show in the next sync.
    server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), [this](const RecordedRequest&) {
        FakeReply r;
        r.body = QByteArray::fromStdString(m_reply.dump());
        r.delayMs = syncDelayMs;
        return r;
    });
    server.route(QStringLiteral("POST"), QStringLiteral("/api/ciphers"),
                 [this](const RecordedRequest& request) { return create(request); });
    // Cipher paths contain the id, which the exact-match routes cannot express, so they are taken
    // apart here.
    server.fallback([this](const RecordedRequest& request) {
        const QString prefix = QStringLiteral("/api/ciphers/");
        // Drops the 13 characters of the prefix: "/api/ciphers/abc/delete" leaves "abc/delete".
        // The result means something only once the prefix has been checked, as both uses below do.
        const QString id = request.path.mid(prefix.size());
        // An id without a slash is a plain edit. The longer forms, delete and restore, go on to
        // the loop.
        if (request.method == QLatin1String("PUT") && request.path.startsWith(prefix) && !id.contains('/')) {
            return update(id, request);
        }
        const QStringList parts = id.split('/');
        for (auto& stored : m_reply["ciphers"]) {
            if (!request.path.startsWith(prefix) ||
                stored.value("id", std::string()) != parts[0].toStdString()) {
                continue;
            }
            if (request.method == QLatin1String("GET") && parts.size() == 1) {
                FakeReply r;
                r.body = QByteArray::fromStdString(stored.dump());
                return r;
            }
            if (request.method == QLatin1String("PUT") && parts.size() == 2 &&
                (parts[1] == QLatin1String("delete") || parts[1] == QLatin1String("restore"))) {
                const bool trash = parts[1] == QLatin1String("delete");
                stored["deletedDate"] = trash ? nlohmann::ordered_json("2026-05-01T00:00:00.000Z") : nullptr;
                // Trashing and restoring count as changes too, so an edit based on the earlier
                // revision is out of date afterwards.
                stored["revisionDate"] = nextRevision();
                FakeReply r;
                // Only a restore sends the cipher back.
                if (!trash) {
                    r.body = QByteArray::fromStdString(stored.dump());
                }
                return r;
            }
        }
        return FakeReply::json(404, {{"message", "Not found"}});
    });
}

// The pointer leads into the store's own list, so it must not be kept across a request or call
// that adds or removes ciphers. An unknown id gives nullptr.
const nlohmann::ordered_json* FakeCipherStore::cipher(const QString& id) const {
    for (const auto& c : m_reply["ciphers"]) {
        if (c.value("id", std::string()) == id.toStdString()) {
            return &c;
        }
    }
    return nullptr;
}

// Removes the cipher without a request or a new revision, so a client finds out only at its next
// sync or when it asks for that id. An unknown id changes nothing.
void FakeCipherStore::removeElsewhere(const QString& id) {
    auto& list = m_reply["ciphers"];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->value("id", std::string()) == id.toStdString()) {
            list.erase(it);
            return;
        }
    }
}

std::string FakeCipherStore::nextRevision() {
    // The first revision is 2026-05-01T00:00:01.000Z and the second one second later. The counter
    // is shared by all ciphers of the store, so no two changes get the same date, which the
    // comparison in update() depends on.
    const QDateTime at = QDateTime(QDate(2026, 5, 1), QTime(0, 0), Qt::UTC).addSecs(++m_revisions);
    return at.toString(Qt::ISODateWithMs).chopped(1).toStdString() + "Z";
}

FakeReply FakeCipherStore::create(const RecordedRequest& request) {
    // Unlike RecordedRequest::json(), this parse throws on a malformed body.
    nlohmann::ordered_json item = nlohmann::ordered_json::parse(request.body.toStdString());
    // The id and the revision are set by the store, replacing values the client may have sent.
    item["id"] = "created-" + std::to_string(++m_created);
    item["revisionDate"] = nextRevision();
    m_reply["ciphers"].push_back(item);
    FakeReply r;
    r.body = QByteArray::fromStdString(item.dump());
    return r;
}

FakeReply FakeCipherStore::update(const QString& id, const RecordedRequest& request) {
    for (auto& stored : m_reply["ciphers"]) {
        if (stored.value("id", std::string()) != id.toStdString()) {
            continue;
        }
        const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body.toStdString());
        // A request without lastKnownRevisionDate compares as null, so it is refused when the
        // stored cipher has a date. The test can switch the check off with refuseStaleUpdates.
        if (refuseStaleUpdates &&
            body.value("lastKnownRevisionDate", nlohmann::ordered_json()) != stored["revisionDate"]) {
            // Counted and answered before anything is merged, so a refused edit leaves the cipher
            // as it was.
            ++m_refused;
            return FakeReply::json(
                400, {{"message",
                       "The client copy of this cipher is out of date. Resync the client and try again."}});
        }
        // A merge: keys the request leaves out keep their stored values. The last known revision
        // serves only the check above and is not stored.
        for (const auto& [key, value] : body.items()) {
            if (key != "lastKnownRevisionDate") {
                stored[key] = value;
            }
        }
        // After the merge, so that a revisionDate in the request cannot take the place of the new
        // one.
        stored["revisionDate"] = nextRevision();
        FakeReply r;
        r.body = QByteArray::fromStdString(stored.dump());
        // The cipher has already changed when the delay begins, so a sync during the wait shows
        // the edit before its sender hears of it.
        r.delayMs = updateDelayMs;
        return r;
    }
    return FakeReply::json(404, {{"message", "Cipher doesn't exist"}});
}

namespace {
// URL-safe base64 without padding, the encoding of the parts of a JWT.
QString jwtPart(const nlohmann::json& j) {
    return QString::fromLatin1(QByteArray::fromStdString(j.dump()).toBase64(QByteArray::Base64UrlEncoding |
                                                                            QByteArray::OmitTrailingEquals));
}

FakeReply invalidGrant(const char* description) {
    return FakeReply::json(400,
                           {{"error", "invalid_grant"},
                            {"error_description", description},
                            {"ErrorModel", {{"Message", "Username or password is incorrect. Try again."}}}});
}
} // namespace

FakeIdentity::FakeIdentity(FakeVaultServer& server, Account account)
    : m_server(server), m_account(std::move(account)) {
    // Gives the account's key derivation settings for any e-mail address; whether the address is
    // right shows only at the token request.
    auto prelogin = [this](const RecordedRequest& r) {
        const auto body = r.json();
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
            return FakeReply::json(400, {{"message", "The Email field is required."}});
        }
        return FakeReply::json(200, m_account.kdf);
    };
    m_server.route("POST", "/identity/accounts/prelogin", prelogin);
    m_server.route("POST", "/api/accounts/prelogin", prelogin);
    m_server.route("POST", "/identity/connect/token", [this](const RecordedRequest& r) { return token(r); });
}

void FakeIdentity::useLegacyPreloginPath() {
    // The handler under /api stays, so a client gets its answer only if it tries that path as
    // well.
    m_server.removeRoute("POST", "/identity/accounts/prelogin");
}

void FakeIdentity::expireAccessToken() {
    // issue() never makes this text, so tokens handed out earlier stop matching. The refresh token
    // is kept, and a client can still renew its access.
    m_accessToken = QStringLiteral("expired");
}

void FakeIdentity::endEverySession() {
    m_accessToken = QStringLiteral("ended");
    // Without a refresh token token() refuses the renewal as well, and only a full sign-in helps.
    m_refreshToken.clear();
}

bool FakeIdentity::authorised(const RecordedRequest& request) const {
    // The first check keeps a header of just "Bearer " from matching an empty token. A missing
    // header never equals the text.
    return !m_accessToken.isEmpty() && request.header("Authorization") == "Bearer " + m_accessToken;
}

void FakeIdentity::protectedRoute(const QString& method, const QString& path, FakeReply reply) {
    // Checked at each request and not when the route is made, so one route turns to 401 after
    // expireAccessToken() and works again after a refresh.
    m_server.route(method, path, [this, reply](const RecordedRequest& r) {
        return authorised(r) ? reply : FakeReply::json(401, {{"message", "Unauthorized"}});
    });
}

FakeReply FakeIdentity::issue() {
    // Goes into both tokens, so every issue gives new ones even for the same account.
    ++m_issued;
    // The subject is the account's user id: the same in every token of one account, and
    // another account's (on this server or another) differs.
    const QByteArray id =
        QCryptographicHash::hash(m_account.email.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    // Cuts the first 32 hex digits of the hash into groups of 8, 4, 4, 4 and 12, the shape of a
    // UUID.
    const std::string subject =
        (id.left(8) + "-" + id.mid(8, 4) + "-" + id.mid(12, 4) + "-" + id.mid(16, 4) + "-" + id.mid(20, 12))
            .toStdString();
    const nlohmann::json payload = {
        {"sub", subject}, {"email", m_account.email.toStdString()}, {"n", m_issued}};
    // The last part is a fixed text and not computed from the others: the token can be decoded by
    // a client, but its signature would not verify.
    m_accessToken = jwtPart({{"alg", "RS256"}, {"typ", "JWT"}}) + "." + jwtPart(payload) + ".c2ln";
    // Replaces the previous refresh token, so each works once: after "refresh-2" is issued,
    // "refresh-1" is refused.
    m_refreshToken = QStringLiteral("refresh-%1").arg(m_issued);
    nlohmann::json body = {{"access_token", m_accessToken.toStdString()},
                           {"expires_in", 3600},
                           {"token_type", "Bearer"},
                           {"refresh_token", m_refreshToken.toStdString()}};
    if (m_account.protectedKey) {
        body["Key"] = m_account.protectedKey->toStdString();
    }
    FakeReply reply = FakeReply::json(200, body);
    // The new tokens are in force before the delay starts, so the old access token fails while the
    // client still waits for this answer.
    reply.delayMs = m_account.issueDelayMs;
    return reply;
}

// The checks run in a fixed order, and the first to fail sets the answer: content type, grant,
// client and scope, device fields, credentials, wiped device, second factor. A refresh skips
// everything from the client id on.
FakeReply FakeIdentity::token(const RecordedRequest& r) {
    // Compares only the start, so a charset after the type is accepted.
    if (!r.header("Content-Type").value_or(QString()).startsWith("application/x-www-form-urlencoded")) {
        return FakeReply::json(400, {{"error", "invalid_request"}});
    }
    const QString grant = r.formValue("grant_type").value_or(QString());
    if (grant == "refresh_token") {
        // The second test matters after endEverySession(): an empty refresh_token field would
        // equal the cleared token and bring the session back.
        if (r.formValue("refresh_token") != m_refreshToken || m_refreshToken.isEmpty()) {
            return FakeReply::json(400, {{"error", "invalid_grant"}});
        }
        return issue();
    }
    if (grant != "password" || r.formValue("client_id") != "mobile" ||
        r.formValue("scope") != "api offline_access") {
        return FakeReply::json(400, {{"error", "invalid_request"}});
    }
    if (!r.formValue("deviceIdentifier") || !r.formValue("deviceType") || !r.formValue("deviceName")) {
        return FakeReply::json(
            400, {{"error", "invalid_request"}, {"error_description", "device fields required"}});
    }
    if (r.formValue("username") != m_account.email || r.formValue("password") != m_account.passwordHash) {
        return invalidGrant("invalid_username_or_password");
    }
    // Comes after the credentials, so a wrong password gets the ordinary refusal even on a wiped
    // device.
    if (m_account.deviceWiped) {
        return FakeReply::json(400, {{"error", "device_wiped"}});
    }
    // An empty provider list means that the account has no second step.
    if (!m_account.twoFactorProviders.empty()) {
        const auto code = r.formValue("twoFactorToken");
        // No code yet is not a failed attempt: the answer lists the providers, and the client
        // repeats the whole request with a code. A wrong code gets a different error without the
        // list.
        if (!code) {
            nlohmann::json providers = nlohmann::json::array();
            for (int p : m_account.twoFactorProviders) {
                providers.push_back(p);
            }
            return FakeReply::json(400, {{"error", "invalid_grant"},
                                         {"error_description", "Two factor required."},
                                         {"TwoFactorProviders", providers}});
        }
        if (*code != m_account.twoFactorCode) {
            return FakeReply::json(
                400, {{"error", "invalid_grant"}, {"error_description", "Two-step token is invalid."}});
        }
    }
    return issue();
}

} // namespace kelvory::test
