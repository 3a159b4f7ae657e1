// The transport's own rules, against servers on loopback that behave as real (and dying)
// servers do: what is sent again and what never is, the proxies of the desktop, the deadline
// of a large answer, TLS's end of a body, the per-host cap and the refusals made here.
#include "platform/http_client.h"

#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/hostile_server.h"
#include "tests/support/http_failures.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

QByteArray okReply(const QByteArray& body = "{}") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

HttpRequest requestWith(const QString& method, const QString& url) {
    HttpRequest r = requestTo(url);
    r.method = method;
    if (method == "POST" || method == "PUT") {
        r.body = nlohmann::json{{"name", "2.cipher"}};
    }
    return r;
}

} // namespace

// A server that reads a request and closes without answering (a crash after it applied the
// change, a middlebox's cut) on a connection kept from an earlier answer: the dying reused
// connection is the case a client resends on. A change must reach it once; a read may come
// twice, never more.
TEST(HttpTransport, AChangeTheServerMayHaveReadIsNeverSentAgainAReadOnceAtMost) {
    struct Case {
        const char* method;
        int kept; // connections kept alive from earlier answers, each of which dies on reuse
        std::size_t arrivals;
    };
    const Case cases[] = {{"GET", 1, 2}, {"GET", 3, 2}, {"POST", 1, 1}, {"PUT", 3, 1}, {"DELETE", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " after " + std::to_string(c.kept));
        ScriptedServer server(
            [](const ScriptedServer::Request& r) { return r.path == "/warm" ? okReply() : QByteArray(); });
        server.replyDelayMs = 50; // the warming requests overlap, each on a connection of its own
        HttpClient client({.baseUrl = server.baseUrl(), .receiveTimeoutMs = 5000});
        std::vector<std::unique_ptr<Started<HttpResponse>>> warming;
        for (int i = 0; i < c.kept; ++i) {
            warming.push_back(std::make_unique<Started<HttpResponse>>(client.get("/warm")));
        }
        spinUntil([&] {
            return std::all_of(warming.begin(), warming.end(), [](const auto& w) { return w->done(); });
        });
        ASSERT_EQ(server.connections(), c.kept);
        const auto e = httpFailureOf(client, requestWith(c.method, "/api/ciphers"));
        ASSERT_TRUE(e);
        EXPECT_EQ(server.requestsTo("/api/ciphers"), c.arrivals);
        EXPECT_EQ(e->kind(), HttpErrorKind::connectionError) << e->what();
        EXPECT_TRUE(e->requestWentOut());
        EXPECT_TRUE(isTransportFailure(*e));
    }
}

// An upload the server cuts off without an answer ends then, not at its deadline: the change
// it belongs to is not held for minutes.
TEST(HttpTransport, AnUploadWhoseServerClosesWithoutAnAnswerEndsAtOnce) {
    ScriptedServer server([](const ScriptedServer::Request&) { return QByteArray(); });
    server.closeOnHead = true;
    HttpClient client({.baseUrl = server.baseUrl(), .sendTimeoutMs = 60000, .receiveTimeoutMs = 60000});
    HttpRequest upload = requestWith("POST", "/api/ciphers/1/attachment/2");
    upload.body =
        MultipartBody{{"data", "file.bin", "application/octet-stream", QByteArray(16 * 1024 * 1024, 'x')}};
    QElapsedTimer clock;
    clock.start();
    const auto e = httpFailureOf(client, upload);
    ASSERT_TRUE(e);
    EXPECT_TRUE(isTransportFailure(*e)) << e->what();
    EXPECT_LT(clock.elapsed(), 10000);
}

// A few connections to one host at a time, as browsers keep; the requests beyond them wait
// their turn, and their time-outs, deadline and floor count from when it comes.
TEST(HttpTransport, ConnectionsToOneHostAreCappedAndTheRestWaitTheirTurn) {
    ScriptedServer server([](const ScriptedServer::Request&) { return okReply(); });
    server.replyDelayMs = 100;
    HttpClient client({.baseUrl = server.baseUrl(),
                       .connectTimeoutMs = 150,
                       .receiveTimeoutMs = 10000,
                       .deadlineMs = 300,
                       .minimumRate = TransferFloor{1, 200}});
    std::vector<std::unique_ptr<Started<HttpResponse>>> requests;
    for (int i = 0; i < 30; ++i) {
        requests.push_back(std::make_unique<Started<HttpResponse>>(client.get("/x")));
    }
    spinUntil([&] {
        return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->done(); });
    });
    for (const auto& r : requests) {
        EXPECT_EQ(r->result().statusCode, 200);
    }
    EXPECT_LE(server.mostOpenAtOnce(), 6);
}

// What this client refuses to send or follow, and an answer that is not HTTP/1.1, are kinds of
// their own: a configuration or a server at fault, which no cached data should paper over.
TEST(HttpTransport, LocalRefusalsAreKindsOfTheirOwnNotTheNetwork) {
    ScriptedServer server([](const ScriptedServer::Request& r) -> QByteArray {
        if (r.path == "/loop") {
            return "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n";
        }
        if (r.path == "/two") {
            return "HTTP/2 200\r\nContent-Length: 2\r\n\r\n{}";
        }
        if (r.path == "/ftp") {
            return "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n";
        }
        return okReply();
    });
    QTemporaryDir dir;
    const TestCertificate cert = makeTestCertificate(dir.path(), "server");
    FakeVaultServer tls({.tls = &cert});
    FakeReply down = FakeReply::empty(302);
    down.headers.push_back({"Location", (server.baseUrl() + "/x").toUtf8()});
    tls.route("GET", "/down", down);
    HttpClient client({.receiveTimeoutMs = 5000});
    client.setCertificateCheck([](const QByteArray&, bool) { return true; });

    HttpRequest lineBreak = requestTo(server.baseUrl() + "/x");
    lineBreak.headers.set("X-Note", "a\r\nX-Injected: yes");
    struct Case {
        const char* what;
        HttpRequest request;
        HttpErrorKind kind;
    };
    const Case cases[] = {
        {"a header with a line break", lineBreak, HttpErrorKind::invalidRequest},
        {"not http(s)", requestTo(QStringLiteral("ftp://127.0.0.1:%1/x").arg(server.port())),
         HttpErrorKind::invalidRequest},
        {"a redirect from https to http", requestTo(tls.baseUrl() + "/down"), HttpErrorKind::redirectRefused},
        {"a redirect to ftp", requestTo(server.baseUrl() + "/ftp"), HttpErrorKind::redirectRefused},
        {"too many redirects", requestTo(server.baseUrl() + "/loop"), HttpErrorKind::redirectRefused},
        {"an HTTP/2 status line", requestTo(server.baseUrl() + "/two"), HttpErrorKind::malformedReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = httpFailureOf(client, c.request);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind) << e->what();
        EXPECT_FALSE(isTransportFailure(*e));
        EXPECT_NE(e->failure().code, "network_error");
    }
    EXPECT_EQ(server.requestsTo("/x"), 0u) << "a refused request or redirect reached the server";
}

// A zone id is part of the host: one that holds a line break would end the Host line and
// start a header of the address's choosing.
TEST(HttpTransport, AZoneIdWithALineBreakIsRefusedBeforeAByteIsSent) {
    ScriptedServer v6([](const ScriptedServer::Request&) { return okReply(); }, QHostAddress::LocalHostIPv6);
    if (!v6.listening()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const QString zoned = QStringLiteral("http://[::1%25lo%0D%0AX-Injected:%20yes]:%1/x").arg(v6.port());
    ScriptedServer redirecting([&](const ScriptedServer::Request&) {
        return "HTTP/1.1 302 Found\r\nLocation: " + zoned.toLatin1() + "\r\nContent-Length: 0\r\n\r\n";
    });
    HttpClient client({.connectTimeoutMs = 2000, .receiveTimeoutMs = 2000});
    for (const QString& url : {zoned, redirecting.baseUrl() + "/go"}) {
        SCOPED_TRACE(url.toStdString());
        const auto e = httpFailureOf(client, requestTo(url));
        ASSERT_TRUE(e);
        EXPECT_FALSE(isTransportFailure(*e)) << e->what();
    }
    EXPECT_EQ(v6.connections(), 0);
}

// The whole vault may be tens of megabytes on a slow link: its deadline grows with what keeps
// arriving, where a fixed one cuts a reply that is still coming. Scaled down here (a 400 ms
// deadline, 80 KiB at about 80 KiB/s); the sync's own figures are checked on the formula.
TEST(HttpTransport, ADeadlineThatGrowsWithWhatArrivesLetsALargeSlowReplyComplete) {
    const QByteArray body(80 * 1024, 'x');
    ScriptedServer server([&](const ScriptedServer::Request&) { return okReply(body); });
    server.pieceBytes = 4096;
    server.pieceMs = 50;
    struct Case {
        qint64 growth;
        bool completes;
    };
    for (const Case& c : {Case{0, false}, Case{kSlowLinkBytesPerSecond, true}}) {
        SCOPED_TRACE(c.growth);
        HttpClient client({.baseUrl = server.baseUrl(), .receiveTimeoutMs = 5000});
        HttpRequest r = requestTo("/api/sync");
        r.deadlineMs = 400;
        r.deadlineGrowthBytesPerSecond = c.growth;
        const auto e = httpFailureOf(client, r);
        EXPECT_EQ(!e, c.completes) << (e ? e->what() : "answered");
        if (e) {
            EXPECT_EQ(e->kind(), HttpErrorKind::receiveTimeout);
        }
    }
    // A 20 MB vault at 50 KB/s arrives in 400 s, past the sync's fixed 300 s; at every second of
    // it the grown deadline is still ahead.
    constexpr qint64 kRate = 50 * 1000;
    for (qint64 second = 0; second <= 400; ++second) {
        ASSERT_GT(scaledDeadlineMs(kLargeReplyDeadlineMs, second * kRate, kSlowLinkBytesPerSecond),
                  second * 1000)
            << second;
    }
    EXPECT_LT(kLargeReplyDeadlineMs, 400 * 1000);
}

namespace {

QByteArray gzipOf(const QByteArray& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

// A gzip body may hold several members one after the other, each part of the body; one cut
// inside a member is damaged, not whole.
TEST(HttpTransport, AGzipBodyIsInflatedMemberAfterMemberAndACutOneRefused) {
    const QByteArray packed = gzipOf("{\"first\":") + gzipOf("\"and second\"}");
    const QByteArray large(300 * 1000, 'a'); // each piece of it inflates to more than a buffer
    struct Case {
        const char* what;
        QByteArray body;
        std::optional<HttpErrorKind> failure;
        QByteArray inflated;
    };
    const Case cases[] = {
        {"two members", packed, std::nullopt, R"({"first":"and second"})"},
        {"one that inflates a hundredfold", gzipOf(large), std::nullopt, large},
        {"the second cut", packed.chopped(6), HttpErrorKind::malformedReply, {}},
        {"not gzip at all", "{\"plain\":1}", HttpErrorKind::malformedReply, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileServer server("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 QByteArray::number(c.body.size()) + "\r\n\r\n" + c.body,
                             HostileServer::Body::none, 0);
        HttpClient client({.receiveTimeoutMs = 5000});
        std::optional<HttpResponse> answer;
        const auto e = thrownBy<HttpError>([&] { answer = await(client.send(requestTo(server.url()))); });
        if (c.failure) {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind(), *c.failure) << e->what();
        } else {
            ASSERT_FALSE(e) << e->what();
            EXPECT_EQ(answer->body, c.inflated);
            EXPECT_FALSE(answer->headers.contains("Content-Length"));
        }
    }
}

namespace {

// A TLS server (Debian's Python) that answers with neither a length nor chunks, the body ended
// by the connection's end, with or without TLS's close_notify before it.
const char* kReadToCloseServer = R"(
import socket, ssl, sys
cert, key, notify = sys.argv[1], sys.argv[2], sys.argv[3] == "notify"
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
raw, _ = listener.accept()
tls = context.wrap_socket(raw, server_side=True)
request = b""
while b"\r\n\r\n" not in request:
    request += tls.recv(4096)
tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + b" " * 5000)
if notify:
    tls.unwrap().close()
else:
    raw.shutdown(socket.SHUT_RDWR)
    raw.close()
)";

} // namespace

TEST(HttpTransport, AReadToCloseBodyOverTlsIsWholeOnlyWhenTlsSaysItEnded) {
    QTemporaryDir dir;
    const TestCertificate cert = makeTestCertificate(dir.path(), "server");
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "close_notify" : "cut");
        QProcess peer;
        peer.start(systemPython(),
                   {"-c", kReadToCloseServer, cert.certFile, cert.keyFile, notify ? "notify" : "cut"});
        ASSERT_TRUE(peer.waitForReadyRead(20000)) << peer.readAllStandardError().toStdString();
        const int port = peer.readLine().trimmed().toInt();
        HttpClient client({.receiveTimeoutMs = 5000});
        client.setCertificateCheck([&](const QByteArray& der, bool) { return der == cert.der; });
        const auto e = httpFailureOf(client, requestTo(QStringLiteral("https://127.0.0.1:%1/x").arg(port)));
        if (notify) {
            EXPECT_FALSE(e) << e->what();
        } else {
            ASSERT_TRUE(e) << "a cut body was taken for the whole answer";
            EXPECT_TRUE(isTransportFailure(*e)) << e->what();
            EXPECT_FALSE(e->response());
        }
        peer.waitForFinished(5000);
    }
}

namespace {

// Sets the proxy variables for the test's span, and puts back what was there.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::vector<std::pair<const char*, QByteArray>>& values) {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                       : std::nullopt);
            qunsetenv(name);
        }
        for (const auto& [name, value] : values) {
            qputenv(name, value);
        }
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

// Debian's tinyproxy on loopback, with the lines of configuration given.
class Tinyproxy {
public:
    explicit Tinyproxy(const QByteArray& extra = {}) {
        {
            QTcpServer free; // a port nobody listens on, given to the proxy
            free.listen(QHostAddress::LocalHost, 0);
            m_port = free.serverPort();
        }
        QFile conf(m_dir.filePath("tinyproxy.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write("Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n" +
                   "Allow 127.0.0.1\nLogLevel Connect\nLogFile \"" + m_dir.filePath("log").toUtf8() + "\"\n" +
                   extra);
        conf.close();
        m_process.start(QStringLiteral("tinyproxy"), {"-d", "-c", conf.fileName()});
        m_process.waitForStarted(10000);
        spinUntil(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                return probe.waitForConnected(100);
            },
            10000);
    }
    ~Tinyproxy() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    QByteArray log() const {
        QFile f(m_dir.filePath("log"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

// A plain and a TLS server behind the proxy, each answering GET /x, and a client that trusts
// the TLS one by its pin.
struct ServersBehindAProxy {
    QTemporaryDir dir;
    TestCertificate cert = makeTestCertificate(dir.path(), "server");
    FakeVaultServer plain;
    FakeVaultServer tls{{.tls = &cert}};
    HttpClient client{{.connectTimeoutMs = 5000, .receiveTimeoutMs = 10000}};

    ServersBehindAProxy() {
        plain.route("GET", "/x", FakeReply::json(200, {}));
        tls.route("GET", "/x", FakeReply::json(200, {}));
        client.setCertificateCheck([this](const QByteArray& der, bool) { return der == cert.der; });
    }
};

} // namespace

// plain http goes to the proxy in absolute form (tinyproxy marks it with Via), https through a
// CONNECT tunnel; no_proxy (an IP literal, a CIDR range) sends a server's requests past it.
TEST(HttpTransport, TheProxyOfTheEnvironmentCarriesPlainAndTlsRequestsAndNoProxyGoesAroundIt) {
    Tinyproxy proxy;
    ServersBehindAProxy s;
    auto& [dir, cert, plain, tls, client] = s;
    {
        const ProxyEnvironment env({{"http_proxy", proxy.url()}, {"https_proxy", proxy.url()}});
        EXPECT_EQ(await(client.send(requestTo(plain.baseUrl() + "/x"))).statusCode, 200);
        ASSERT_EQ(plain.requestsTo("/x").size(), 1u);
        EXPECT_TRUE(plain.requestsTo("/x").back().header("Via").value_or("").contains("tinyproxy"));
        EXPECT_EQ(await(client.send(requestTo(tls.baseUrl() + "/x"))).statusCode, 200);
        EXPECT_EQ(tls.requestsTo("/x").size(), 1u);
        EXPECT_TRUE(
            proxy.log().contains("CONNECT 127.0.0.1:" + QByteArray::number(QUrl(tls.baseUrl()).port())))
            << proxy.log().toStdString();
    }
    for (const QByteArray& exempt : {QByteArray("127.0.0.1"), QByteArray("localhost,127.0.0.0/8")}) {
        SCOPED_TRACE(exempt.toStdString());
        const ProxyEnvironment env({{"http_proxy", proxy.url()}, {"no_proxy", exempt}});
        EXPECT_EQ(await(client.send(requestTo(plain.baseUrl() + "/x"))).statusCode, 200);
        EXPECT_FALSE(plain.requestsTo("/x").back().header("Via")) << "went through the proxy";
    }
}

// A proxy that is not there, that will not tunnel to the port, or that wants credentials is
// named in the failure: the server was never asked, and the network is not down.
TEST(HttpTransport, AProxyThatRefusesIsNamedInTheFailure) {
    ServersBehindAProxy s;
    auto& [dir, cert, plain, tls, client] = s;
    Tinyproxy onlyHttps("ConnectPort 443\n");
    Tinyproxy withLogin("BasicAuth someone secret\n");
    const QByteArray nowhere = "http://127.0.0.1:" + QByteArray::number(closedLoopbackPort());
    struct Case {
        const char* what;
        QByteArray proxy;
        QString url;
        HttpErrorKind kind;
    };
    const Case cases[] = {
        {"no proxy there, http", nowhere, plain.baseUrl() + "/x", HttpErrorKind::proxyRefused},
        {"no proxy there, https", nowhere, tls.baseUrl() + "/x", HttpErrorKind::proxyRefused},
        {"no tunnel to the port", onlyHttps.url(), tls.baseUrl() + "/x", HttpErrorKind::proxyRefused},
        {"credentials asked, http", withLogin.url(), plain.baseUrl() + "/x",
         HttpErrorKind::proxyAuthentication},
        {"credentials asked, https", withLogin.url(), tls.baseUrl() + "/x",
         HttpErrorKind::proxyAuthentication},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProxyEnvironment env({{"http_proxy", c.proxy}, {"https_proxy", c.proxy}});
        const auto e = httpFailureOf(client, requestTo(c.url));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind) << e->what();
        EXPECT_FALSE(isTransportFailure(*e));
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(tls.requests().empty());
}
