#include "platform/http_client.h"

#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/http_failures.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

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

    // With an empty base URL the request has no host at all.
    HttpClient noBase;
    const auto nowhere = httpFailureOf(noBase, requestTo("/api/sync"));
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->kind(), HttpErrorKind::unknown);

    HttpRequest cancelled = requestTo(server.baseUrl() + "/slow");
    cancelled.cancelToken = std::make_shared<HttpCancelToken>();
    QTimer::singleShot(50, cancelled.cancelToken.get(), [t = cancelled.cancelToken] { t->cancel(); });
    const auto cancel = httpFailureOf(client, cancelled);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->kind(), HttpErrorKind::cancel);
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
