/*
 * Tests the server configuration from its stored settings to the HTTP clients that use it.
 * ServerConfigNotifier loads the settings asynchronously and has no value until ready() completes,
 * so tests that need one wait through loadedNotifier. Saving, or choosing an active URL, then
 * changes that value, and the shared client held by ApiClientProvider follows it. The vault and
 * identity clients are instead created from the configuration passed to them. The plain
 * ServerConfig tests cover its text forms, its equality and its choice of base URL.
 */
#include "session/auth/server_unreachable_exception.h"
#include "session/server/http_clients.h"
#include "session/server/server_config.h"

#include "core/secure_storage_views.h"
#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/eventually.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {
// Fill the world's store before calling this: the settings have been read by the time it returns.
std::shared_ptr<ServerConfigNotifier> loadedNotifier(SessionWorld& world) {
    auto notifier = world.c().read(ServerConfigProvider);
    await(notifier->ready());
    return notifier;
}
// Nothing stored; the URL write takes a while. Records what is written.
class SlowUrlWrites final : public ServerSettings {
public:
    QCoro::Task<std::optional<QString>> readInternalUrl() const override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> readExternalUrl() const override { co_return std::nullopt; }
    // The URL is taken by value, so it lives in the coroutine's frame and is still valid after the
    // wait; a reference could outlive the caller's string.
    QCoro::Task<> writeServerUrls(QString internalUrl, QString) const override {
        // Holds the save inside the URL write long enough for a test to destroy the notifier
        // meanwhile. The entry is logged after the wait, so a pin written too early would come
        // first in the list.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        writes << QStringLiteral("urls ") + internalUrl;
    }
    QCoro::Task<std::optional<QString>> readPinnedCertSha256() const override { co_return std::nullopt; }
    QCoro::Task<> writePinnedCertSha256(std::optional<QString> pin) const override {
        writes << QStringLiteral("pin ") + pin.value_or(QStringLiteral("none"));
        co_return;
    }
    QCoro::Task<bool> readAllowSelfSigned() const override { co_return false; }
    QCoro::Task<> writeAllowSelfSigned(bool) const override { co_return; }
    QCoro::Task<std::optional<int>> readConnectTimeout() const override { co_return std::nullopt; }

    // Mutable because the write functions are const in the interface.
    mutable QStringList writes;
};
} // namespace

TEST(ServerConfig, TextAndJsonFormsListEveryFieldInOrderWithNullForAbsentValues) {
    ServerConfig c;
    c.internalUrl = "https://10.0.0.2:8443";
    c.pinnedCertSha256 = "AA:BB";
    EXPECT_EQ(c.toString(),
              "ServerConfig(internalUrl: https://10.0.0.2:8443, externalUrl: null, "
              "connectTimeoutSeconds: 3, receiveTimeoutSeconds: 10, allowSelfSignedCerts: false, "
              "pinnedCertSha256: AA:BB, activeUrl: null)");
    // An object that sorts its keys, as plain nlohmann::json does, would put activeUrl first and
    // fail this comparison of the text.
    EXPECT_EQ(
        c.toJson().dump(),
        R"({"internalUrl":"https://10.0.0.2:8443","externalUrl":null,"connectTimeoutSeconds":3,)"
        R"("receiveTimeoutSeconds":10,"allowSelfSignedCerts":false,"pinnedCertSha256":"AA:BB","activeUrl":null})");
    ServerConfig d = c;
    EXPECT_EQ(c, d);
    // Equal values must have equal hashes. Further down only the inequality is checked, because
    // different values may share a hash.
    EXPECT_EQ(qHash(c), qHash(d));
    d.activeUrl = "x";
    EXPECT_NE(c, d);
}

TEST(ServerConfig, BaseUrlPrefersActiveThenInternalThenExternalAndSkipsEmptyFields) {
    ServerConfig c;
    EXPECT_FALSE(c.baseUrl());
    c.externalUrl = "https://ext";
    EXPECT_EQ(c.baseUrl(), "https://ext");
    // An empty text counts as absent, so the external URL is still the answer.
    c.internalUrl = "";
    EXPECT_EQ(c.baseUrl(), "https://ext");
    c.internalUrl = "https://int";
    EXPECT_EQ(c.baseUrl(), "https://int");
    // The active URL wins although an internal one is set.
    c.activeUrl = "https://ext";
    EXPECT_EQ(c.baseUrl(), "https://ext");
}

TEST(ServerConfig, PinNormalisationDropsColonsAndBlanksAndLowersTheCase) {
    EXPECT_EQ(normalizeCertPin("AB:cd EF"), "abcdef");
}

TEST(ServerConfigNotifier, NothingStoredGivesTheDefaults) {
    SessionWorld world;
    const auto notifier = loadedNotifier(world);
    ASSERT_TRUE(notifier->value());
    EXPECT_EQ(*notifier->value(), ServerConfig{});
    // A configuration without a URL and no configuration at all end in the same exception, so a
    // caller has one case to handle.
    EXPECT_THROW(identityBaseUrl(notifier->value()), ServerUnreachableException);
    EXPECT_THROW(identityBaseUrl(std::nullopt), ServerUnreachableException);
}

TEST(ServerConfigNotifier, StoredConnectTimeoutReachesAllThreeClients) {
    struct Case {
        const char* stored;
        int seconds;
    };
    // "abc" is not a number and falls back to the default of 3 seconds; "7" is taken and becomes
    // 7000 ms in the clients.
    for (const Case& k : {Case{"abc", 3}, Case{"7", 7}}) {
        SessionWorld world;
        // The store is filled before the notifier is read, and each case has a new world, so no
        // value carries over. The URL ends in two slashes, and both must go.
        world.store->values = {{"server_connect_timeout", k.stored},
                               {"server_internal_url", "https://vault.lan//"},
                               {"server_allow_self_signed", "true"}};
        const auto notifier = loadedNotifier(world);
        EXPECT_EQ(notifier->value()->connectTimeoutSeconds, k.seconds) << k.stored;
        EXPECT_TRUE(notifier->value()->allowSelfSignedCerts);

        const auto shared = world.c().read(ApiClientProvider)->client();
        const auto vault = createVaultClientWithoutRefresh(notifier->value());
        const auto identity = createIdentityClient(identityBaseUrl(notifier->value()), notifier->value());
        for (const HttpClient* client : {shared.get(), vault.get(), identity.get()}) {
            EXPECT_EQ(client->options().connectTimeoutMs, k.seconds * 1000) << k.stored;
            // Nothing is stored for this one, so it is the default of 10 seconds from the
            // configuration and not the longer time a client uses without one.
            EXPECT_EQ(client->options().receiveTimeoutMs, 10'000);
            EXPECT_EQ(client->options().sendTimeoutMs, 0);
        }
        // Every client drops the trailing "/".
        EXPECT_EQ(shared->options().baseUrl, "https://vault.lan");
        EXPECT_EQ(vault->options().baseUrl, "https://vault.lan");
        EXPECT_EQ(identity->options().baseUrl, "https://vault.lan");
        // The shared client sends the JSON type by default; the vault client leaves it out.
        EXPECT_EQ(shared->options().headers.value("Content-Type"), "application/json");
        EXPECT_FALSE(vault->options().headers.contains("Content-Type"));
    }
}

TEST(ServerConfigNotifier, AUrlWithBlanksAroundItNamesTheSameServerForEveryClient) {
    // Signing in trimmed the URL but syncing did not: the login worked and every sync failed.
    SessionWorld world;
    // The blanks have to go before the slash: with the blank still at the end, the text does not
    // end in "/" and the slash would stay.
    world.store->values = {{"server_internal_url", " https://vault.lan/ "}};
    const auto notifier = loadedNotifier(world);
    const auto shared = world.c().read(ApiClientProvider)->client();
    const auto vault = createVaultClientWithoutRefresh(notifier->value());
    EXPECT_EQ(identityBaseUrl(notifier->value()), "https://vault.lan");
    EXPECT_EQ(vault->options().baseUrl, "https://vault.lan");
    EXPECT_EQ(shared->options().baseUrl, "https://vault.lan");
}

// Passing no configuration is not the same as passing a default one. These clients wait 10 seconds
// to connect and 60 or 30 to receive, where a default ServerConfig gives 3 and 10.
TEST(ServerConfigNotifier, ClientsWithoutAConfigurationUseTheirOwnDefaults) {
    const auto vault = createVaultClientWithoutRefresh(std::nullopt);
    EXPECT_EQ(vault->options().connectTimeoutMs, 10'000);
    EXPECT_EQ(vault->options().receiveTimeoutMs, 60'000);
    EXPECT_EQ(vault->options().baseUrl, "");
    const auto identity = createIdentityClient("https://x", std::nullopt);
    EXPECT_EQ(identity->options().connectTimeoutMs, 10'000);
    EXPECT_EQ(identity->options().receiveTimeoutMs, 30'000);
    // Without a configuration there is no pin or self-signed setting to apply, and the client has
    // no check of its own installed.
    EXPECT_FALSE(vault->hasCertificateCheck());
}

TEST(ServerConfigNotifier, SavingWritesUrlsHandlesThePinAndAlwaysClearsTheActiveUrl) {
    SessionWorld world;
    world.store->values = {{"server_pinned_cert_sha256", "AA:BB"},
                           {"server_allow_self_signed", "true"},
                           {"server_connect_timeout", "5"}};
    const auto notifier = loadedNotifier(world);
    // Set first, so that the save below has something to clear.
    notifier->setActiveUrl("https://ext");
    EXPECT_EQ(notifier->value()->activeUrl, "https://ext");

    // The settings screen passes the URLs only: the pin stays.
    await(notifier->saveServerConfig("https://int", "https://ext"));
    EXPECT_EQ(world.store->values.value("server_internal_url"), "https://int");
    EXPECT_EQ(world.store->values.value("server_external_url"), "https://ext");
    EXPECT_EQ(world.store->values.value("server_pinned_cert_sha256"), "AA:BB");
    EXPECT_EQ(notifier->value()->pinnedCertSha256, "AA:BB");
    // Without an active URL, baseUrl goes back to the internal one just saved.
    EXPECT_FALSE(notifier->value()->activeUrl);
    // Settings that the save does not take as arguments are carried over into the new value.
    EXPECT_TRUE(notifier->value()->allowSelfSignedCerts);
    EXPECT_EQ(notifier->value()->connectTimeoutSeconds, 5);

    await(notifier->saveServerConfig("https://int", "https://ext", QString("CC DD")));
    // Stored with its blank and capitals; normalizeCertPin is what makes different spellings
    // comparable.
    EXPECT_EQ(world.store->values.value("server_pinned_cert_sha256"), "CC DD"); // as typed

    // The setup screen's empty pin field deletes the stored pin.
    await(notifier->saveServerConfig("https://int", "", std::nullopt, true));
    // The fourth argument asks for the removal. The earlier calls left it out and their pins
    // stayed. The key itself goes, so no empty text is left to be read as a pin.
    EXPECT_FALSE(world.store->values.contains("server_pinned_cert_sha256"));
    EXPECT_FALSE(notifier->value()->pinnedCertSha256);

    await(notifier->setAllowSelfSigned(false));
    // Written as the text "false", not removed, and the value in memory follows without another
    // load.
    EXPECT_EQ(world.store->values.value("server_allow_self_signed"), "false");
    EXPECT_FALSE(notifier->value()->allowSelfSignedCerts);
}

TEST(ServerConfigNotifier, ASaveGoneWithItsNotifierWhileTheUrlsAreWrittenStillWritesThePin) {
    // Shared with the test, so the log can still be read after the notifier is gone.
    const auto settings = std::make_shared<SlowUrlWrites>();
    auto notifier = std::make_unique<ServerConfigNotifier>(settings);
    await(notifier->ready());
    // A QCoro task starts running at once, so it is waiting in the URL write when reset() destroys
    // the notifier. From then on the save may use only what its own frame keeps alive, such as the
    // settings and the pin, and no member of the notifier.
    const QCoro::Task<> save = notifier->saveServerConfig("https://a", "https://b", QStringLiteral("AA"));
    notifier.reset();
    // The save is not awaited here; the test waits up to two seconds for both writes to show up.
    ASSERT_TRUE(eventually([&] { return settings->writes.size() == 2; }, 2000));
    EXPECT_EQ(settings->writes, (QStringList{"urls https://a", "pin AA"}));
}

TEST(ServerConfigNotifier, SetActiveUrlBeforeTheLoadChangesNothing) {
    SessionWorld world({}, true);
    world.store->values = {{"server_internal_url", "https://int"}};
    auto notifier = world.c().read(ServerConfigProvider);
    // Asserted, because after a finished load the call below would be an ordinary change and the
    // test would prove nothing.
    ASSERT_TRUE(notifier->isLoading());
    // The URL is dropped and not kept for later: once the load is done there is still no active
    // URL.
    notifier->setActiveUrl("https://elsewhere");
    EXPECT_FALSE(notifier->value());
    await(notifier->ready());
    EXPECT_FALSE(notifier->value()->activeUrl);
}

TEST(ServerConfigNotifier, TheSharedClientIsRebuiltWhenTheConfigurationChanges) {
    SessionWorld world;
    world.store->values = {{"server_internal_url", "https://int"}, {"server_external_url", "https://ext"}};
    const auto notifier = loadedNotifier(world);
    // The holder stays the same while the client inside it is replaced, so code that keeps a
    // client and not the holder goes on using the old address.
    const auto holder = world.c().read(ApiClientProvider);
    // Keeping the old client alive means its address cannot be used again for the new one, so
    // comparing the pointers is reliable.
    const auto before = holder->client();
    EXPECT_EQ(before->options().baseUrl, "https://int");
    notifier->setActiveUrl("https://ext");
    EXPECT_NE(holder->client(), before);
    EXPECT_EQ(holder->client()->options().baseUrl, "https://ext");
}

TEST(AuthOptions, CarryTheBearerTokenAndJsonType) {
    // The caller passes the bare token; the "Bearer " prefix is added here.
    const HttpHeaders h = authOptions("tok");
    EXPECT_EQ(h.value("Authorization"), "Bearer tok");
    EXPECT_EQ(h.value("Content-Type"), "application/json");
}
