#include "platform/http_client.h"

#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/hostile_server.h"
#include "tests/support/http_failures.h"
#include "tests/support/peak_memory.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class HttpClientTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        s_cert = new TestCertificate(makeTestCertificate(s_dir->path(), "server"));
    }
    static void TearDownTestSuite() {
        delete s_cert;
        delete s_dir;
    }
    static QTemporaryDir* s_dir;
    static TestCertificate* s_cert;
};
QTemporaryDir* HttpClientTls::s_dir = nullptr;
TestCertificate* HttpClientTls::s_cert = nullptr;

} // namespace

TEST(HttpClient, SendsFormFieldsInOrderWithEveryValuePercentEncoded) {
    FakeVaultServer server;
    server.route("POST", "/identity/connect/token", FakeReply::json(200, {{"ok", true}}));
    HttpClientOptions options;
    options.baseUrl = server.baseUrl();
    options.headers.set("Content-Type", "application/json");
    options.headers.set("X-Default", "kept");
    HttpClient client(options);
    HttpRequest r;
    r.method = "POST";
    r.path = "/identity/connect/token";
    r.body = FormBody{{"grant_type", "password"}, {"password", "a+b/c=="}, {"name", "x y&z"}};
    const HttpResponse response = await(client.send(r));
    EXPECT_EQ(response.statusCode, 200);

    const auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.body, "grant_type=password&password=a%2Bb%2Fc%3D%3D&name=x%20y%26z");
    EXPECT_EQ(recorded.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(recorded.header("X-Default"), "kept");
    const std::vector<std::pair<QString, QString>> fields{
        {"grant_type", "password"}, {"password", "a+b/c=="}, {"name", "x y&z"}};
    EXPECT_EQ(recorded.formFields(), fields);
}

TEST(HttpClient, SendsJsonQueryAndMultipartBodies) {
    FakeVaultServer server;
    server.route("PUT", "/api/ciphers/1", FakeReply::json(200, {{"id", "1"}}));
    server.route("POST", "/api/ciphers/1/attachment", FakeReply::empty(200));
    HttpClient client({.baseUrl = server.baseUrl()});

    HttpRequest put;
    put.method = "PUT";
    put.path = "/api/ciphers/1";
    put.query = {{"excludeDomains", "true"}, {"q", "a+b c"}};
    put.headers.set("Authorization", "Bearer t");
    put.body = nlohmann::json{{"name", "n"}};
    const auto answer = await(client.send(put));
    EXPECT_EQ(await(decodeJsonBody(answer.body))["id"], "1");

    HttpRequest upload;
    upload.method = "POST";
    upload.path = "/api/ciphers/1/attachment";
    upload.body = MultipartBody{{"data", "file.bin", "application/octet-stream", QByteArray("\x00\x01", 2)}};
    await(client.send(upload));

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "excludeDomains=true&q=a%2Bb%20c");
    EXPECT_EQ(reqs[0].json(), (nlohmann::json{{"name", "n"}}));
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(reqs[1].header("Content-Type")->startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(reqs[1].body.contains("filename=\"file.bin\""));
}

TEST(HttpClient, TellsTheFailureKindsApart) {
    FakeVaultServer server;
    server.route("GET", "/boom", FakeReply::json(500, {{"message", "boom"}}));
    server.route("GET", "/slow", [] {
        FakeReply r = FakeReply::json(200, {});
        r.delayMs = 2000;
        return r;
    }());
    SilentServer silent;
    HttpClient client({.connectTimeoutMs = 400, .receiveTimeoutMs = 300});

    const auto refused =
        httpFailureOf(client, requestTo(QStringLiteral("http://127.0.0.1:%1/x").arg(closedLoopbackPort())));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), HttpErrorKind::connectionError);
    EXPECT_FALSE(refused->response());

    // Connected and sent, then no answer: the receive limit ends it, not the connect limit.
    const auto stalled = httpFailureOf(client, requestTo(silent.baseUrl() + "/x"));
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->kind(), HttpErrorKind::receiveTimeout);
    const auto slow = httpFailureOf(client, requestTo(server.baseUrl() + "/slow"));
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->kind(), HttpErrorKind::receiveTimeout);

    // A TLS handshake that never completes is still the connect phase.
    const auto handshake =
        httpFailureOf(client, requestTo(QStringLiteral("https://127.0.0.1:%1/x").arg(silent.port())));
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->kind(), HttpErrorKind::connectionTimeout);

    const auto bad = httpFailureOf(client, requestTo(server.baseUrl() + "/boom"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind(), HttpErrorKind::badResponse);
    ASSERT_TRUE(bad->response());
    EXPECT_EQ(bad->status(), 500);
    EXPECT_EQ(bad->response()->body, R"({"message":"boom"})");

    // With an empty base URL the request has no host at all: refused here, not the network.
    HttpClient noBase;
    const auto nowhere = httpFailureOf(noBase, requestTo("/api/sync"));
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->kind(), HttpErrorKind::invalidRequest);
    EXPECT_FALSE(isTransportFailure(*nowhere));

    HttpRequest cancelled = requestTo(server.baseUrl() + "/slow");
    cancelled.cancelToken = std::make_shared<HttpCancelToken>();
    QTimer::singleShot(50, cancelled.cancelToken.get(), [t = cancelled.cancelToken] { t->cancel(); });
    const auto cancel = httpFailureOf(client, cancelled);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->kind(), HttpErrorKind::cancel);
}

// A reply that ends resumes its request on the next turn of the event loop; a client taken down
// before that turn (its owner went, and its replies with it) must not be read through then.
TEST(HttpClient, ARequestWhoseClientWentBeforeItsReplyWasReadFailsAsCancelled) {
    FakeVaultServer server;
    server.route("GET", "/held", FakeReply::hangForever());
    auto client = std::make_unique<HttpClient>();
    HttpRequest held = requestTo(server.baseUrl() + "/held");
    held.cancelToken = std::make_shared<HttpCancelToken>();
    Started<HttpResponse> request(client->send(held));
    spinUntil([&] { return !server.requestsTo("/held").empty(); });
    held.cancelToken->cancel(); // the reply ends inside the cancel
    client.reset();             // and the client goes before the request is resumed
    spinUntil([&] { return request.done(); });
    try {
        request.result();
        ADD_FAILURE() << "the request succeeded";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::cancel);
    }
}

// At quit a request ends before it suspends; the exchange it awaited must still be there
// to read the outcome from (the sanitizer build sees a read of a freed one).
TEST(HttpClient, ARequestAfterTheQuitEndsAsCancelledWithoutWaitingForATurn) {
    FakeVaultServer server;
    server.route("GET", "/any", FakeReply::json(200, nlohmann::json::object()));
    HttpClient client;
    QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit)
        .invoke(QCoreApplication::instance(), Qt::DirectConnection);
    Started<HttpResponse> request(client.send(requestTo(server.baseUrl() + "/any")));
    spinUntil([&] { return request.done(); });
    try {
        request.result();
        ADD_FAILURE() << "the request succeeded";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::cancel);
    }
    EXPECT_TRUE(server.requestsTo("/any").empty());
}

// A request that ended with its resumption still to come when the app quits: the quit
// resumes it, so the task that awaits it ends instead of staying suspended for good.
TEST(HttpClient, ARequestThatEndedJustBeforeTheQuitIsResumedByIt) {
    HttpClient client;
    Started<HttpResponse> request(client.send(requestTo(QStringLiteral("http:///no-host"))));
    ASSERT_FALSE(request.done()); // it ended at once, and resumes on a later turn
    QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit)
        .invoke(QCoreApplication::instance(), Qt::DirectConnection);
    ASSERT_TRUE(request.done());
    EXPECT_THROW(request.result(), HttpError);
}

TEST(HttpClient, AnUploadThatStallsEndsWithTheSendTimeout) {
    SilentServer silent; // accepts and never reads: the socket buffers fill up
    HttpClient client({.connectTimeoutMs = 2000, .sendTimeoutMs = 300, .receiveTimeoutMs = 300});
    HttpRequest upload = requestTo(silent.baseUrl() + "/upload");
    upload.method = "POST";
    upload.body = RawBody{QByteArray(48 * 1024 * 1024, 'x'), "application/octet-stream"};
    const auto e = httpFailureOf(client, upload);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), HttpErrorKind::sendTimeout);

    // A small body that went out whole is waiting for the answer, not sending.
    HttpClient noSendLimit({.connectTimeoutMs = 2000, .receiveTimeoutMs = 300});
    HttpRequest post = requestTo(silent.baseUrl() + "/small");
    post.method = "POST";
    post.body = nlohmann::json{{"a", 1}};
    const auto small = httpFailureOf(noSendLimit, post);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->kind(), HttpErrorKind::receiveTimeout);
}

TEST(HttpClient, AcceptsOtherStatusesWhenTheRequestSaysSoAndDoesNotFollowRedirectsOnRequest) {
    FakeVaultServer server;
    server.route("GET", "/moved", [] {
        FakeReply r = FakeReply::empty(302);
        r.headers.push_back({"Location", "/elsewhere"});
        return r;
    }());
    HttpClient client({.baseUrl = server.baseUrl()});
    HttpRequest r = requestTo("/moved");
    r.followRedirects = false;
    r.validateStatus = [](int) { return true; };
    EXPECT_EQ(await(client.send(r)).statusCode, 302);
    EXPECT_EQ(server.requestsTo("/elsewhere").size(), 0u);
}

TEST(HttpClient, ErrorInterceptorsResolveReplaceOrPassOnInOrder) {
    FakeVaultServer server;
    server.route("GET", "/fail", FakeReply::json(401, {}));
    server.route("GET", "/other", FakeReply::json(200, {{"from", "other"}}));
    HttpClient client({.baseUrl = server.baseUrl()});
    std::vector<QString> seen;
    client.addErrorInterceptor(
        [&](HttpClient&, const HttpError& e) -> QCoro::Task<std::optional<HttpResponse>> {
            seen.push_back("first " + QString::number(e.status().value_or(0)));
            co_return std::nullopt;
        });
    client.addErrorInterceptor(
        [&](HttpClient& c, const HttpError& e) -> QCoro::Task<std::optional<HttpResponse>> {
            seen.push_back("second");
            if (e.request().extraFlag("_isRetry")) {
                co_return std::nullopt;
            }
            HttpRequest again = e.request();
            again.path = "/other";
            again.extras["_isRetry"] = true;
            co_return co_await c.send(again);
        });
    const HttpResponse r = await(client.get("/fail"));
    EXPECT_EQ(r.body, R"({"from":"other"})");
    EXPECT_EQ(seen, (std::vector<QString>{"first 401", "second"}));

    // A retry that fails again runs through the chain once more and is passed on.
    HttpRequest marked = requestTo("/fail");
    marked.extras["_isRetry"] = true;
    seen.clear();
    const auto e = httpFailureOf(client, marked);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 401);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(HttpClient, ErrorTextNamesKindAndUrlButNeverTheBody) {
    FakeVaultServer server;
    server.route("POST", "/t", FakeReply::json(400, {{"error", "secret-answer"}}));
    HttpClient client({.baseUrl = server.baseUrl()});
    HttpRequest r;
    r.method = "POST";
    r.path = "/t";
    r.body = FormBody{{"password", "hash-value"}};
    const auto e = httpFailureOf(client, r);
    ASSERT_TRUE(e);
    const std::string text = e->what();
    EXPECT_NE(text.find("badResponse"), std::string::npos);
    EXPECT_NE(text.find("/t"), std::string::npos);
    EXPECT_EQ(text.find("hash-value"), std::string::npos);
    EXPECT_EQ(text.find("secret-answer"), std::string::npos);
}

TEST(HttpClient, DecodesLargeJsonBodiesAndReportsBadJson) {
    nlohmann::json big = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i) {
        big.push_back({{"id", i}});
    }
    const auto decoded = await(decodeJsonBody(QByteArray::fromStdString(big.dump())));
    EXPECT_EQ(decoded.size(), 20000u);
    EXPECT_THROW(await(decodeJsonBody("{not json")), std::runtime_error);
}

TEST_F(HttpClientTls, PlatformVerificationAloneRefusesASelfSignedServer) {
    FakeVaultServer server({.tls = s_cert});
    server.route("GET", "/x", FakeReply::json(200, {}));
    HttpClient client({.baseUrl = server.baseUrl()});
    const auto e = httpFailureOf(client, requestTo("/x"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), HttpErrorKind::badCertificate);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTls, TheCertificateCheckSeesTheLeafOnEveryReplyAndCanRefuseIt) {
    FakeVaultServer server({.tls = s_cert});
    server.route("GET", "/x", FakeReply::json(200, {}));
    HttpClient client({.baseUrl = server.baseUrl()});
    std::vector<std::pair<QString, bool>> seen;
    bool accept = true;
    client.setCertificateCheck([&](const QByteArray& der, bool platformTrusted) {
        seen.emplace_back(certificateSha256Hex(der), platformTrusted);
        return accept;
    });
    await(client.get("/x"));
    await(client.get("/x")); // the kept-alive connection is vetted again
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, s_cert->sha256Hex);
    EXPECT_FALSE(seen[0].second);
    EXPECT_EQ(seen[1].first, s_cert->sha256Hex);

    accept = false;
    const auto e = httpFailureOf(client, requestTo("/x"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), HttpErrorKind::badCertificate);
}

TEST(HttpClient, ARequestWithCredentialsFollowsRedirectsOnlyWithinItsOrigin) {
    FakeVaultServer server;
    FakeVaultServer other; // same host, another port: another origin
    other.route("GET", "/api/sync", FakeReply::json(200, {}));
    other.route("POST", "/identity/connect/token", FakeReply::json(200, {}));
    server.route("GET", "/here", FakeReply::json(200, {{"at", "here"}}));
    server.route("POST", "/here", FakeReply::json(200, {{"at", "here"}}));
    auto movedTo = [](int status, const QString& location) {
        FakeReply r = FakeReply::empty(status);
        r.headers.push_back({"Location", location.toUtf8()});
        return r;
    };
    HttpClient client({.baseUrl = server.baseUrl()});
    HttpRequest bearer = requestTo("/api/sync");
    bearer.headers.set("Authorization", "Bearer secret-access");
    HttpRequest grant;
    grant.method = "POST";
    grant.path = "/identity/connect/token";
    grant.body = FormBody{{"grant_type", "refresh_token"}, {"refresh_token", "secret-refresh"}};
    HttpRequest json;
    json.method = "POST";
    json.path = "/api/ciphers";
    json.body = nlohmann::json{{"name", "2.secret"}};

    struct Case {
        const char* what;
        HttpRequest request;
        int status;
    };
    const std::vector<Case> refused{{"bearer GET, 302", bearer, 302},
                                    {"bearer GET, 307", bearer, 307},
                                    {"refresh grant, 307", grant, 307},
                                    {"refresh grant, 308", grant, 308},
                                    {"JSON write, 301", json, 301}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const QString path = c.request.path;
        server.route(c.request.method, path, movedTo(c.status, other.baseUrl() + path));
        const auto e = httpFailureOf(client, c.request);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), HttpErrorKind::badResponse);
        EXPECT_EQ(e->status(), c.status);
        EXPECT_NE(std::string(e->what()).find("redirect to another origin refused: " +
                                              other.baseUrl().toStdString()),
                  std::string::npos)
            << e->what();
        EXPECT_TRUE(other.requests().empty());
    }

    // Within the origin a redirect is still followed, the credentials with it; so is one
    // elsewhere of a request that carries none.
    server.route("GET", "/api/sync", movedTo(302, "/here"));
    EXPECT_EQ(await(client.send(bearer)).body, R"({"at":"here"})");
    EXPECT_EQ(server.requestsTo("/here").back().header("Authorization"), "Bearer secret-access");
    server.route("POST", "/identity/connect/token", movedTo(307, server.baseUrl() + "/here"));
    EXPECT_EQ(await(client.send(grant)).statusCode, 200);
    EXPECT_EQ(server.requestsTo("/here").back().formValue("refresh_token"), "secret-refresh");
    server.route("GET", "/plain", movedTo(302, other.baseUrl() + "/api/sync"));
    EXPECT_EQ(await(client.get("/plain")).statusCode, 200);
    EXPECT_EQ(other.requestsTo("/api/sync").size(), 1u);
}

namespace {

const QByteArray kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

// What a JSON request makes of the reply: the body as parsed, or the failure's code.
QString jsonOutcome(HttpClient& client, HttpRequest request) {
    return failureOf([&] { await(decodeJsonBody(await(client.send(std::move(request))).body)); }).code;
}

} // namespace

namespace {

// A gzip stream of `size` zero bytes: a few kilobytes that inflate to far more.
QByteArray gzipOfZeros(qint64 size) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    for (qint64 fed = 0; fed < size; fed += zeros.size()) {
        const bool last = fed + zeros.size() >= size;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = static_cast<uInt>(zeros.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof(buffer);
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<qsizetype>(sizeof(buffer) - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

} // namespace

// Every case ends in its own failure before any time-out, with no more in memory at its peak
// than the limit and some room (the body's buffer as it last grows, the socket's read buffer),
// whatever the server sends: the body is read no faster than it is checked, and never reserved
// beyond what arrived.
TEST(HostileReplies, EndInAClearFailureWithinTheLimitsMemory) {
    constexpr qint64 kLimit = 1024 * 1024;
    constexpr qint64 kMargin = 2 * 1024 * 1024;
    constexpr qint64 kPlenty = qint64{512} * 1024 * 1024; // what each server would send at most
    // Where the limit comes from: the request, the client's option, or a download's size.
    enum class Limit { request, client, download };
    struct Case {
        const char* what;
        QByteArray head;
        HostileServer::Body body;
        Limit limit;
        const char* failure;
    };
    const QByteArray oneChunk = "Transfer-Encoding: chunked\r\n\r\n100000000000\r\n"; // 2^44 bytes
    const QByteArray bomb = gzipOfZeros(64 * 1024 * 1024);
    const QByteArray fileHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    const Case cases[] = {
        {"a body without end", kJsonHead + "Connection: close\r\n\r\n", HostileServer::Body::plain,
         Limit::request, "response_too_large"},
        {"100 GB announced", kJsonHead + "Content-Length: 100000000000\r\n\r\n", HostileServer::Body::plain,
         Limit::request, "response_too_large"},
        // The announced nothing is the body; what follows is no part of the answer.
        {"0 announced, then more", kJsonHead + "Content-Length: 0\r\n\r\n", HostileServer::Body::plain,
         Limit::request, "json_invalid"},
        {"chunks without end", kJsonHead + "Transfer-Encoding: chunked\r\n\r\n", HostileServer::Body::chunked,
         Limit::request, "response_too_large"},
        {"one huge chunk, the client's limit", kJsonHead + oneChunk, HostileServer::Body::plain,
         Limit::client, "response_too_large"},
        {"one huge chunk, a download's limit", fileHead + oneChunk, HostileServer::Body::plain,
         Limit::download, "response_too_large"},
        {"gzip that inflates past the limit",
         kJsonHead + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) +
             "\r\n\r\n" + bomb,
         HostileServer::Body::none, Limit::request, "response_too_large"},
    };
    {
        // The process's first exchange maps and touches the network code and its data once,
        // which the resident high-water mark (the measure outside the sanitizer build) would
        // count against whichever case came first.
        HostileServer server(cases[0].head, cases[0].body, kPlenty);
        HttpRequest request = requestTo(server.url());
        request.maxResponseBytes = kLimit;
        HttpClient client;
        EXPECT_EQ(jsonOutcome(client, request), QString::fromLatin1(cases[0].failure));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileServer server(c.head, c.body, kPlenty);
        HttpClientOptions options{.connectTimeoutMs = 10000, .receiveTimeoutMs = 10000};
        HttpRequest request = requestTo(server.url());
        switch (c.limit) {
        case Limit::request:
            request.maxResponseBytes = kLimit;
            break;
        case Limit::client:
            options.maxResponseBytes = kLimit;
            break;
        case Limit::download:
            request.maxResponseBytes = downloadReplyLimit(kLimit - 4096, 4096);
            break;
        }
        HttpClient client(options);
        const PeakMemory peak;
        EXPECT_EQ(jsonOutcome(client, request), QString::fromLatin1(c.failure));
        if (peak.growthBytes() >= 0) {
            EXPECT_LT(peak.growthBytes(), kLimit + kMargin) << "measured as " << PeakMemory::method();
        }
    }
}

// A server that keeps its answer alive a byte at a time never trips the receive limit, which
// counts from the last byte: the exchange's deadline ends it, and so does its floor of progress.
TEST(HostileReplies, ADripEndsAtItsDeadlineOrBelowItsFloor) {
    struct Case {
        const char* what;
        int deadlineMs;
        TransferFloor floor;
    };
    const Case cases[] = {
        {"the deadline", 600, {0, 0}},
        {"the floor", 0, {1024, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte every 50 ms for 5 s, in a chunk that never ends.
        HostileServer server(kJsonHead + "Transfer-Encoding: chunked\r\n\r\n100000\r\n",
                             HostileServer::Body::drip, 100, 50);
        HttpClient client({.connectTimeoutMs = 5000, .receiveTimeoutMs = 2000});
        HttpRequest request = requestTo(server.url());
        request.deadlineMs = c.deadlineMs;
        request.minimumRate = c.floor;
        QElapsedTimer clock;
        clock.start();
        const std::optional<HttpError> e = httpFailureOf(client, request);
        ASSERT_TRUE(e) << "a drip was taken for an answer";
        EXPECT_EQ(e->kind(), HttpErrorKind::receiveTimeout) << e->what();
        EXPECT_TRUE(isTransportFailure(*e));
        EXPECT_LT(clock.elapsed(), 3000);
    }
}

// An answer the connection cuts before its announced length or its last chunk is no answer:
// it fails as the network failing, as curl's "transfer closed with bytes remaining" does.
TEST(HostileReplies, ABodyCutShortIsATransportFailureNotAnAnswer) {
    const QByteArray chunked = kJsonHead + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        QByteArray reply;
    };
    const Case cases[] = {
        {"400 of 1000 announced bytes", kJsonHead + "Content-Length: 1000\r\n\r\n" + QByteArray(400, ' ')},
        {"closed before the last chunk", chunked + "12c\r\n" + QByteArray(300, ' ') + "\r\n"},
        {"closed inside a chunk", chunked + "64\r\n" + QByteArray(40, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileServer server(c.reply, HostileServer::Body::none, 0);
        HttpClient client({.connectTimeoutMs = 5000, .receiveTimeoutMs = 5000});
        const std::optional<HttpError> e = httpFailureOf(client, requestTo(server.url()));
        ASSERT_TRUE(e) << "a short body was taken for the whole answer";
        EXPECT_FALSE(e->response()) << "no status stands for a reply that did not arrive";
        EXPECT_TRUE(isTransportFailure(*e)) << e->what();
        EXPECT_EQ(e->failure().code, "network_error");
    }
}

// Python's email package reads the upload's media type as RFC 2045 has it (a boundary that
// holds "/" or "=" must be quoted), as Go's mime package and several web frameworks do.
TEST(HttpClient, EveryMultipartUploadReadsUnderAStrictMediaTypeParser) {
    QProcess peer;
    peer.start(systemPython(), {sourceDir() + "/tests/peers/strict_multipart_server.py"});
    ASSERT_TRUE(peer.waitForStarted(10000));
    ASSERT_TRUE(peer.waitForReadyRead(20000)) << peer.readAllStandardError().toStdString();
    const int port = peer.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);
    HttpClient client(
        {.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port), .receiveTimeoutMs = 10000});
    int accepted = 0;
    for (int i = 0; i < 30; ++i) {
        QByteArray data(1000 + i, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        data += "\r\n--\r\n";
        const QByteArray key = "2.key" + QByteArray::number(i) + "|mac/+=";
        const QString name = QStringLiteral("2.name%1/+=|x").arg(i);
        HttpRequest upload = requestTo("/upload");
        upload.method = "POST";
        upload.body = MultipartBody{{"key", QString(), QString(), key},
                                    {"data", name, "application/octet-stream", data}};
        upload.validateStatus = [](int) { return true; };
        const HttpResponse answer = await(client.send(upload));
        if (answer.statusCode != 200) {
            ADD_FAILURE() << "refused: " << answer.body.toStdString();
            continue;
        }
        ++accepted;
        const nlohmann::json parts = nlohmann::json::parse(answer.body.toStdString());
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0]["name"], "key");
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(parts[0]["data"])), key);
        EXPECT_EQ(parts[1]["name"], "data");
        EXPECT_EQ(parts[1]["filename"], name.toStdString());
        EXPECT_EQ(parts[1]["type"], "application/octet-stream");
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(parts[1]["data"])), data);
    }
    EXPECT_EQ(accepted, 30);
    peer.kill();
    peer.waitForFinished(5000);
}

TEST(HostileReplies, EveryClientStopsAtTheJsonBoundUnlessTheRequestSaysOtherwise) {
    // A client as every service makes it, without a word about the size.
    HostileServer endless(kJsonHead + "Connection: close\r\n\r\n", HostileServer::Body::plain,
                          qint64{300} * 1024 * 1024);
    HttpClient client({.receiveTimeoutMs = 10000});
    const std::optional<HttpError> e = httpFailureOf(client, requestTo(endless.url()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->failure().code, "response_too_large");
    EXPECT_FALSE(isTransportFailure(*e)) << "a hostile answer is no reason to go offline";
}
