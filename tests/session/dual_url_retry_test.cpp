/*
 * Checks when a request that failed on the internal URL is sent again to the external one. A
 * refused connection is resent whatever the method, since nothing was delivered; after a timeout
 * or a dropped connection only a read is, because a write may already have been applied. A
 * successful fallback also makes the external URL the active one, so a test that wants another
 * attempt on the internal URL must set it back first.
 */
#include "session/server/http_clients.h"
#include "session/server/server_config.h"

#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/http_failures.h"
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// A shared client whose internal URL is `internal` and whose external URL is the fake server.
struct DualUrlWorld {
    // Declared before the session so that it exists when its address is stored, and outlives the
    // client that talks to it.
    FakeVaultServer external;
    SessionWorld world;
    std::shared_ptr<ServerConfigNotifier> notifier;

    explicit DualUrlWorld(const QString& internal) {
        // The addresses are in the store before the notifier is first read, and ready() is awaited
        // so that no test sends a request before they are loaded.
        world.store->values = {{"server_internal_url", internal},
                               {"server_external_url", external.baseUrl()}};
        notifier = world.c().read(ServerConfigProvider);
        await(notifier->ready());
    }
    // Asks the container on every call instead of keeping a client, so a test that has changed the
    // active URL gets the current one.
    std::shared_ptr<HttpClient> client() { return world.c().read(ApiClientProvider)->client(); }
};

} // namespace

TEST(DualUrlRetry, AnUnreachableInternalUrlFallsBackToTheExternalOneWhichThenStaysActive) {
    DualUrlWorld w(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    w.external.route("POST", "/api/ciphers", FakeReply::json(200, {{"id", "new"}}));
    HttpRequest r;
    r.method = "POST";
    r.path = "/api/ciphers";
    r.headers.set("X-Kept", "yes");
    r.body = nlohmann::json{{"name", "n"}};
    const HttpResponse answer = await(w.client()->send(r));
    EXPECT_EQ(answer.body, R"({"id":"new"})");
    const auto received = w.external.requestsTo("/api/ciphers");
    ASSERT_EQ(received.size(), 1u);
    // The resent request must be the same one: header and body arrive as they were given.
    EXPECT_EQ(received[0].header("X-Kept"), "yes");
    EXPECT_EQ(received[0].json(), (nlohmann::json{{"name", "n"}}));
    EXPECT_EQ(w.notifier->value()->activeUrl, w.external.baseUrl());
    EXPECT_EQ(w.client()->options().baseUrl, w.external.baseUrl());
}

TEST(DualUrlRetry, AReadThatTimesOutOnTheInternalUrlIsResentButAWriteIsNot) {
    SilentServer silent;
    DualUrlWorld w(silent.baseUrl());
    w.external.route("GET", "/api/sync", FakeReply::json(200, {{"ok", true}}));
    w.external.route("POST", "/api/ciphers", FakeReply::json(200, {}));
    auto client = w.client();
    HttpRequest get;
    get.path = "/api/sync";
    // The silent server never answers, so this is how long the first attempt lasts before the
    // fallback.
    get.receiveTimeoutMs = 200;
    EXPECT_EQ(await(client->send(get)).statusCode, 200);

    // The silent server may have received the write: sending it again could store it twice.
    w.notifier->setActiveUrl(silent.baseUrl());
    HttpRequest post;
    post.method = "POST";
    post.path = "/api/ciphers";
    post.receiveTimeoutMs = 200;
    // The read above left the external URL active and the test has just set it back, so the client
    // is fetched anew; the earlier one is not reused for the write.
    const auto e = httpFailureOf(*w.client(), post);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), HttpErrorKind::receiveTimeout);
    EXPECT_TRUE(w.external.requestsTo("/api/ciphers").empty());
}

// The internal server read the request and closed without an answer (it may have applied it
// before it died): a change is not sent to the other address, a read is.
TEST(DualUrlRetry, AChangeTheInternalServerReadAndDroppedIsNotSentToTheExternalOne) {
    ScriptedServer internal([](const ScriptedServer::Request&) { return QByteArray(); });
    DualUrlWorld w(internal.baseUrl());
    struct Case {
        const char* method;
        bool resent;
    };
    for (const Case& c :
         {Case{"GET", true}, Case{"POST", false}, Case{"PUT", false}, Case{"DELETE", false}}) {
        SCOPED_TRACE(c.method);
        // The GET case runs first and its fallback leaves the external URL active. Without this
        // reset the POST would go straight there and the internal server would never see it.
        w.notifier->setActiveUrl(internal.baseUrl());
        // Each method has its own path, for example "/api/ciphers/get", so the counts below belong
        // to one case only.
        const QString path = QStringLiteral("/api/ciphers/%1").arg(QString::fromLatin1(c.method).toLower());
        w.external.route(c.method, path, FakeReply::json(200, {}));
        HttpRequest r;
        r.method = c.method;
        r.path = path;
        if (r.method != "GET" && r.method != "DELETE") {
            r.body = nlohmann::json{{"name", "2.cipher"}};
        }
        const auto e = httpFailureOf(*w.client(), r);
        // No failure means that the external server answered, which happens exactly when the
        // request was resent.
        EXPECT_EQ(!e, c.resent);
        // One request on the internal server also rules out a second try on the same address.
        EXPECT_EQ(internal.requestsTo(path.toLatin1()), 1u);
        EXPECT_EQ(w.external.requestsTo(path).size(), c.resent ? 1u : 0u);
    }
}

TEST(DualUrlRetry, MarkedRequestsErrorStatusesAndRequestsAlreadyOnTheExternalUrlAreNotResent) {
    FakeVaultServer internal;
    internal.route("GET", "/boom", FakeReply::json(500, {}));
    DualUrlWorld w(internal.baseUrl());
    w.external.route("GET", "/boom", FakeReply::json(200, {}));
    // A 500 is an answer, so the internal server's status is reported even though the external one
    // would have given 200.
    const auto bad = httpFailureOf(*w.client(), [] {
        HttpRequest r;
        r.path = "/boom";
        return r;
    }());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status(), 500);

    HttpRequest marked;
    marked.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort());
    marked.path = "/boom";
    // The extra marks the request as one already retried. The refused connection would otherwise
    // qualify for the fallback, as in the first test.
    marked.extras["dual_url_retry"] = true;
    const auto first = httpFailureOf(*w.client(), marked);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), HttpErrorKind::connectionError);

    // A read that timed out on the external URL is not sent there once more.
    SilentServer silentExternal;
    SessionWorld world;
    // Both addresses are the same, so the active URL already equals the external one and there is
    // nowhere else to go.
    world.store->values = {{"server_internal_url", silentExternal.baseUrl()},
                           {"server_external_url", silentExternal.baseUrl()}};
    await(world.c().read(ServerConfigProvider)->ready());
    HttpRequest onExternal;
    onExternal.path = "/x";
    onExternal.receiveTimeoutMs = 150;
    const auto timedOut = httpFailureOf(*world.c().read(ApiClientProvider)->client(), onExternal);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->kind(), HttpErrorKind::receiveTimeout);
    EXPECT_EQ(silentExternal.connections(), 1);
    // Covers both earlier requests: neither the 500 nor the marked one reached the external
    // server.
    EXPECT_TRUE(w.external.requestsTo("/boom").empty());
}
