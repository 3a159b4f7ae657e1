/*
 * Probes fake loopback servers and checks which outcomes count as reachable, then checks how two
 * probe results become one chosen address. An HTTP answer with whatever status the cases try (200,
 * 301, 404) ends the probe at that path, while a receive timeout moves it to the next one. The
 * constructor argument is the time limit in milliseconds, kept short because the hanging cases
 * wait it out. The last test needs no network: it feeds hand-made results to the choice.
 */
#include "session/server/connection_tester.h"

#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

TEST(ConnectionTest, AnyAnswerOnTheFirstPathCountsAsReachable) {
    FakeVaultServer server; // no routes: "/api/health/ping" answers 404
    ConnectionTester tester(500);
    // The two trailing spaces must not reach the request: the path recorded below is exact.
    const ProbeResult r = await(pingServerUrl(tester, server.baseUrl() + "  "));
    EXPECT_TRUE(r.reachable);
    // Asserted rather than expected, because the next line dereferences the optional.
    ASSERT_TRUE(r.latencyMs);
    EXPECT_GE(*r.latencyMs, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/health/ping");
}

TEST(ConnectionTest, ARedirectIsAnAnswerAndIsNotFollowed) {
    FakeVaultServer server;
    server.route("GET", "/api/health/ping", [] {
        FakeReply r = FakeReply::empty(301);
        r.headers.push_back({"Location", "/moved"});
        return r;
    }());
    ConnectionTester tester(500);
    EXPECT_TRUE(await(pingServerUrl(tester, server.baseUrl())).reachable);
    // The fake server records requests for paths it has no route for, so a followed redirect would
    // show up here.
    EXPECT_TRUE(server.requestsTo("/moved").empty());
}

TEST(ConnectionTest, ARefusedConnectionIsUnreachableAfterTheFirstPath) {
    ConnectionTester tester(500);
    const ProbeResult r =
        await(pingServerUrl(tester, QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort())));
    // Without an answer there is no latency to report, so the whole result is compared, not just
    // the flag.
    EXPECT_EQ(r, (ProbeResult{std::nullopt, false}));
}

TEST(ConnectionTest, AReceiveTimeoutMovesOnToTheNextPath) {
    FakeVaultServer server;
    server.route("GET", "/api/health/ping", FakeReply::hangForever());
    server.route("GET", "/alive", FakeReply::hangForever());
    server.route("GET", "/", FakeReply::empty(200));
    // Two paths hang for 300 ms each before "/" answers, so this test takes at least 600 ms.
    ConnectionTester tester(300);
    EXPECT_TRUE(await(pingServerUrl(tester, server.baseUrl())).reachable);
    std::vector<QString> paths;
    for (const auto& r : server.requests()) {
        paths.push_back(r.path);
    }
    EXPECT_EQ(paths, (std::vector<QString>{"/api/health/ping", "/alive", "/"}));
}

TEST(ConnectionTest, AUrlEndingInASlashIsProbedWithThePathAppendedAsText) {
    FakeVaultServer server;
    server.route("GET", "/api/health/ping", FakeReply::empty(200));
    ConnectionTester tester(500);
    // The URL is ".../" + "/api/health/ping"; Qt sends the redundant "/" as one.
    EXPECT_TRUE(await(pingServerUrl(tester, server.baseUrl() + "/")).reachable);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/health/ping");
}

TEST(ConnectionTest, ASelfSignedServerIsUnreachableToTheTester) {
    QTemporaryDir dir;
    const TestCertificate cert = makeTestCertificate(dir.path(), "server");
    FakeVaultServer server({.tls = &cert});
    ConnectionTester tester(500);
    EXPECT_EQ(await(pingServerUrl(tester, server.baseUrl())), (ProbeResult{std::nullopt, false}));
    // The certificate is rejected during the TLS handshake, before an HTTP request could be sent,
    // so the server has nothing recorded.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ConnectionTest, AnEmptyInternalUrlIsUnreachableWithoutTrafficAndTheExternalOneIsChosen) {
    FakeVaultServer external;
    ConnectionTester tester(500);
    const ConnectivityResult r = await(probeServerUrls(tester, "", external.baseUrl()));
    EXPECT_FALSE(r.internalReachable);
    EXPECT_FALSE(r.internalLatencyMs);
    EXPECT_TRUE(r.externalReachable);
    EXPECT_EQ(chooseActiveUrl(r, "", external.baseUrl()), external.baseUrl());
    // The one request is the external URL's own probe.
    EXPECT_EQ(external.requests().size(), 1u);
}

TEST(ConnectionTest, TheActiveUrlGoesToTheLowerLatencyAndTiesToTheInternalUrl) {
    struct Case {
        std::optional<int> internal, external;
        bool internalUp, externalUp;
        std::optional<QString> chosen;
    };
    const Case cases[] = {
        {120, 80, true, true, "int"},          // lower latency wins... the external here
        {80, 80, true, true, "int"},           // a tie goes to the internal URL
        {std::nullopt, 80, true, true, "ext"}, // an absent latency counts as 9999 ms
        {std::nullopt, std::nullopt, true, true, "int"},
        {50, std::nullopt, true, false, "int"},
        {std::nullopt, 50, false, true, "ext"},
        {std::nullopt, std::nullopt, false, false, std::nullopt},
    };
    for (const auto& k : cases) {
        const ConnectivityResult r{k.internal, k.external, k.internalUp, k.externalUp};
        auto expected = k.chosen;
        // The row with 120 against 80 is the only one with an internal latency of 120; its
        // expectation is replaced here, since 80 is lower and the external URL wins.
        if (k.internal == 120) {
            expected = "ext";
        }
        EXPECT_EQ(chooseActiveUrl(r, "int", "ext"), expected) << r.toString().toStdString();
    }
    // An absent latency is printed as null.
    EXPECT_EQ((ConnectivityResult{1, std::nullopt, true, false}).toString(),
              "ConnectivityResult(internalLatencyMs: 1, externalLatencyMs: null, internalReachable: true, "
              "externalReachable: false)");
}
