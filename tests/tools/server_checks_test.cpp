#include "tools/dark_web_monitor.h"
#include "tools/url_safety.h"

#include "session/server/server_config.h"
#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/listed_holder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;
using Json = nlohmann::json;

namespace {

VaultItem serverLogin(const QString& id, std::optional<QString> username, QStringList uris = {}) {
    VaultItem item;
    item.id = id;
    item.name = "Item " + id;
    item.type = CipherType::login;
    item.login = ItemLogin{.username = std::move(username), .password = "pw", .uris = std::move(uris)};
    return item;
}

// The vault server on loopback over TLS, pinned in the server settings, and the session's
// side of a check: a loaded vault of the test's items and a stored token.
struct CheckRig {
    QTemporaryDir dir;
    TestCertificate cert = makeTestCertificate(dir.path(), "vault");
    FakeVaultServer server{FakeVaultServer::Options{.tls = &cert}};
    SessionWorld world;
    bool loaded = true;
    std::optional<QString> token = QStringLiteral("token-1");
    QList<VaultItem> items;

    explicit CheckRig(std::optional<QString> pin = std::nullopt) {
        world.store->values = {{"server_internal_url", server.baseUrl()},
                               {"server_pinned_cert_sha256", pin.value_or(cert.sha256Hex)}};
        await(world.c().read(ServerConfigProvider)->ready());
    }
    static QCoro::Task<std::optional<QList<VaultItem>>> itemsOf(CheckRig* rig) {
        co_return rig->loaded ? std::optional(rig->items) : std::nullopt;
    }
    static QCoro::Task<std::optional<QString>> tokenOf(CheckRig* rig) {
        // A copy first: g++ 12 moves from the operand of co_return even when it is a member.
        std::optional<QString> token = rig->token;
        co_return token;
    }
    ServerCheckAccess access() {
        return {.serverVaultLoaded = [this] { return loaded; },
                .decryptedItems = [this] { return itemsOf(this); },
                .accessToken = [this] { return tokenOf(this); },
                .makeClient =
                    [this](const QString& t, int connectMs, int receiveMs) {
                        return makeServerCheckClient(world.c(), t, connectMs, receiveMs);
                    }};
    }
    std::vector<RecordedRequest> posts(const QString& path) const { return server.requestsTo(path); }
};

const QString kDarkWeb = QStringLiteral("/api/dark-web-monitoring/check");
const QString kUrls = QStringLiteral("/api/url-safety/check");

Json ok(Json results) {
    return {{"success", true}, {"data", {{"results", std::move(results)}}}};
}

} // namespace

TEST(DarkWebMonitor, SendsEachAddressOnceAndListsEveryLoginOfACompromisedOne) {
    CheckRig rig;
    rig.items = {serverLogin("1", "  Alice@Example.COM "),
                 serverLogin("2", "alice@example.com"),
                 serverLogin("3", "bob@example.org"),
                 serverLogin("4", "carol@example.net"),
                 serverLogin("5", "no-at-sign"),
                 serverLogin("6", "a@b@example.com"),
                 serverLogin("7", "with blank@example.com"),
                 serverLogin("8", "user@localhost"),
                 serverLogin("9", std::nullopt)};
    rig.server.route(
        "POST", kDarkWeb,
        FakeReply::json(
            200, ok(Json::array({
                     {{"email", "alice@example.com"},
                      {"isCompromised", true},
                      {"breaches", Json::array({{{"name", "Adobe"},
                                                 {"breachDate", "2013-10-04"},
                                                 {"pwnCount", 1234.9},
                                                 {"dataClasses", Json::array({"Emails", 7})},
                                                 {"isSensitive", true},
                                                 {"domain", "adobe.com"},
                                                 {"isVerified", true}}})}},
                     {{"email", "bob@example.org"}, {"isCompromised", true}, {"breaches", Json::array()}},
                     {{"email", "carol@example.net"},
                      {"isCompromised", false},
                      {"breaches", Json::array({{{"name", "Other"}}})}},
                 }))));
    DarkWebMonitorNotifier n(test::holdersList(), rig.access());
    await(n.checkDarkWeb());

    const auto posts = rig.posts(kDarkWeb);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json(),
              (Json{{"emails", {"alice@example.com", "bob@example.org", "carol@example.net"}}}));
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");

    const DarkWebReport& r = n.state().report;
    EXPECT_TRUE(r.checked);
    EXPECT_FALSE(n.state().loading);
    EXPECT_EQ(r.emailsChecked, 3);
    EXPECT_EQ(r.emailsUnchecked, 0);
    ASSERT_EQ(r.entries.size(), 2);
    EXPECT_EQ(r.entries[0].item.id, "1");
    EXPECT_EQ(r.entries[1].item.id, "2");
    const BreachInfo& b = r.entries[0].breaches.at(0);
    EXPECT_EQ(b, (BreachInfo{.name = "Adobe",
                             .title = "",
                             .breachDate = "2013-10-04",
                             .pwnCount = 1234,
                             .dataClasses = {"Emails", "7"},
                             .isSensitive = true}));
}

TEST(DarkWebMonitor, BatchesOfFiftyAndAFailedBatchCountsAsUncheckedNotAsClean) {
    CheckRig rig;
    for (int i = 0; i < 120; ++i) {
        rig.items.push_back(serverLogin(QString::number(i), QStringLiteral("user%1@example.com").arg(i)));
    }
    int calls = 0;
    rig.server.route("POST", kDarkWeb, [&](const RecordedRequest& req) {
        ++calls;
        if (calls == 2) {
            return FakeReply::empty(500);
        }
        const std::string first = req.json()["emails"][0];
        return FakeReply::json(200, ok(Json::array({{{"email", first},
                                                     {"isCompromised", true},
                                                     {"breaches", Json::array({{{"name", "X"}}})}}})));
    });
    DarkWebMonitorNotifier n(test::holdersList(), rig.access());
    await(n.checkDarkWeb());
    const auto posts = rig.posts(kDarkWeb);
    ASSERT_EQ(posts.size(), 2u); // the failure stops the run
    EXPECT_EQ(posts[0].json()["emails"].size(), 50u);
    EXPECT_EQ(posts[1].json()["emails"].size(), 50u);
    const DarkWebReport& r = n.state().report;
    EXPECT_TRUE(r.checked);
    EXPECT_EQ(r.emailsChecked, 50);
    EXPECT_EQ(r.emailsUnchecked, 70);
    ASSERT_EQ(r.entries.size(), 1); // what the first batch found stays
    EXPECT_EQ(r.entries[0].email, "user0@example.com");

    // All three go out when the server answers them all.
    rig.server.clearRequests();
    calls = 10;
    await(n.checkDarkWeb());
    const auto again = rig.posts(kDarkWeb);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].json()["emails"].size(), 20u);
    EXPECT_EQ(n.state().report.emailsUnchecked, 0);
    EXPECT_EQ(n.state().report.entries.size(), 3);
}

TEST(DarkWebMonitor, AReplyOfTheWrongShapeOrAnUnpinnedServerChecksNothing) {
    const struct {
        Json reply;
        int unchecked;
    } cases[] = {
        {ok(Json::array({{{"email", "a@example.com"},
                          {"isCompromised", true},
                          {"breaches", Json::array({{{"name", "X"}, {"domain", 5}}})}}})),
         1},
        {ok(Json::array({{{"email", "a@example.com"}, {"isCompromised", "yes"}}})), 1},
        {ok(Json::array({"not an object"})), 1},
        {Json::array(), 1},
        {{{"success", false}}, 1},
        {{{"success", true}}, 1}, // no data
    };
    for (const auto& c : cases) {
        CheckRig rig;
        rig.items = {serverLogin("1", "a@example.com")};
        rig.server.route("POST", kDarkWeb, FakeReply::json(200, c.reply));
        DarkWebMonitorNotifier n(test::holdersList(), rig.access());
        await(n.checkDarkWeb());
        EXPECT_TRUE(n.state().report.checked) << c.reply.dump();
        EXPECT_TRUE(n.state().report.entries.isEmpty()) << c.reply.dump();
        EXPECT_EQ(n.state().report.emailsUnchecked, c.unchecked) << c.reply.dump();
    }

    CheckRig pinnedElsewhere(QString(64, QLatin1Char('a')));
    pinnedElsewhere.items = {serverLogin("1", "a@example.com")};
    pinnedElsewhere.server.route("POST", kDarkWeb, FakeReply::json(200, ok(Json::array())));
    DarkWebMonitorNotifier n(test::holdersList(), pinnedElsewhere.access());
    await(n.checkDarkWeb());
    EXPECT_TRUE(pinnedElsewhere.posts(kDarkWeb).empty()); // refused before any request went out
    EXPECT_EQ(n.state().report.emailsChecked, 0);
    EXPECT_EQ(n.state().report.emailsUnchecked, 1);
}

TEST(DarkWebMonitor, NothingHappensWithoutALoadedVaultAndNoTokenResetsTheReport) {
    CheckRig rig;
    rig.items = {serverLogin("1", "a@example.com")};
    rig.loaded = false;
    DarkWebMonitorNotifier n(test::holdersList(), rig.access());
    int changes = 0;
    QObject::connect(&n, &DarkWebMonitorNotifier::changed, [&] { ++changes; });
    await(n.checkDarkWeb());
    EXPECT_EQ(changes, 0);

    rig.loaded = true;
    rig.items = {serverLogin("1", "no address")};
    await(n.checkDarkWeb());
    EXPECT_TRUE(n.state().report.checked);
    EXPECT_EQ(n.state().report.emailsChecked, 0);

    rig.token.reset();
    await(n.checkDarkWeb());
    EXPECT_FALSE(n.state().report.checked);
    EXPECT_TRUE(rig.server.requests().empty());
}

TEST(UrlSafety, SendsDistinctUrisAsStoredAndFlagsEveryItemCarryingAnUnsafeOne) {
    CheckRig rig;
    rig.items = {serverLogin("1", std::nullopt, {"https://bad.example ", "https://ok.example"}),
                 serverLogin("2", std::nullopt, {"   ", "https://bad.example "}),
                 serverLogin("3", std::nullopt, {"https://phish.example", "https://unknown.example"}),
                 serverLogin("4", std::nullopt, {""})};
    rig.server.route(
        "POST", kUrls,
        FakeReply::json(
            200,
            ok(Json::array({
                {{"url", "https://bad.example "}, {"isSafe", false}, {"threatType", "MALWARE"}},
                {{"url", "https://ok.example"}, {"isSafe", true}},
                {{"url", "https://phish.example"}, {"isSafe", false}, {"threatType", "SOCIAL_ENGINEERING"}},
                {{"url", "https://unknown.example"}, {"isSafe", false}},
                {{"url", "https://never-sent.example"}, {"isSafe", false}},
            }))));
    UrlSafetyNotifier n(test::holdersList(), rig.access());
    EXPECT_FALSE(n.isUrlFlagged("https://bad.example ")); // nothing before a check
    await(n.checkUrlSafety());

    const auto posts = rig.posts(kUrls);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json(), (Json{{"urls",
                                      {"https://bad.example ", "https://ok.example", "https://phish.example",
                                       "https://unknown.example"}}}));
    const UrlSafetyReport& r = n.state().report;
    EXPECT_EQ(r.urlsChecked, 4);
    ASSERT_EQ(r.entries.size(), 3);
    EXPECT_EQ(r.entries[0].item.id, "1");
    EXPECT_EQ(r.entries[1].item.id, "2");
    EXPECT_EQ(r.entries[2].verdicts.size(), 2);
    EXPECT_EQ(n.threatTypeFor("https://bad.example "), UrlThreatType::malware);
    EXPECT_EQ(n.threatTypeFor("https://phish.example"), UrlThreatType::phishing);
    EXPECT_EQ(n.threatTypeFor("https://unknown.example"), UrlThreatType::unknown);
    EXPECT_FALSE(n.isUrlFlagged("https://bad.example")); // exact text only
    EXPECT_FALSE(n.isUrlFlagged("https://ok.example"));
}

TEST(UrlSafety, BatchesOfFiveHundredWithRefusedAndMalformedBatchesUnchecked) {
    CheckRig rig;
    for (int i = 0; i < 1201; ++i) {
        rig.items.push_back(
            serverLogin(QString::number(i), std::nullopt, {QStringLiteral("https://s%1.example").arg(i)}));
    }
    int calls = 0;
    rig.server.route("POST", kUrls, [&](const RecordedRequest&) {
        return ++calls == 1 ? FakeReply::json(200, {{"success", false}})
                            : FakeReply::json(200, ok(Json::array()));
    });
    UrlSafetyNotifier n(test::holdersList(), rig.access());
    await(n.checkUrlSafety());
    const auto posts = rig.posts(kUrls);
    ASSERT_EQ(posts.size(), 3u); // a refused batch does not stop the others
    EXPECT_EQ(posts[2].json()["urls"].size(), 201u);
    EXPECT_EQ(n.state().report.urlsChecked, 701);
    EXPECT_EQ(n.state().report.urlsUnchecked, 500);

    CheckRig text;
    text.items = {serverLogin("1", std::nullopt, {"https://a.example"})};
    text.server.route(
        "POST", kUrls,
        FakeReply::json(200, ok(Json::array({{{"url", "https://a.example"}, {"isSafe", "false"}}}))));
    UrlSafetyNotifier m(test::holdersList(), text.access());
    await(m.checkUrlSafety());
    EXPECT_TRUE(m.state().report.checked);
    EXPECT_TRUE(m.state().report.entries.isEmpty());
    EXPECT_EQ(m.state().report.urlsUnchecked, 1);
}
