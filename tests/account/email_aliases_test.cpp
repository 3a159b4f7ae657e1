// E-mail aliases: the settings in the secure store, and one creation request to each alias
// service, answered by a loopback stand-in of the service.
#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/fake_vault_server.h"

#include "account/email_aliases.h"

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The secure store and an alias service stand-in on loopback behind both base URLs.
struct AliasWorld {
    // Declared before `world` because the constructor needs its base URL first. Members are
    // destroyed in reverse order, so the service also outlasts the session that talks to it.
    FakeVaultServer service;
    std::unique_ptr<SessionWorld> world;

    // The override has to be in place when the container is built, and the URL is known only once
    // the service exists. That is why `world` is a pointer filled in here and not a plain member.
    AliasWorld() {
        auto urls = std::make_shared<AliasServiceUrls>();
        urls->addyBaseUrl = service.baseUrl();
        urls->simpleLoginBaseUrl = service.baseUrl();
        world = std::make_unique<SessionWorld>(
            std::vector<ProviderOverride>{ProviderOverride::withValue(aliasServiceUrlsProvider, urls)});
    }
    ProviderContainer& c() { return world->c(); }
    MemorySecretStore& store() { return *world->store; }
    // Waits until the stored settings have been read, so value() can be used at once. Entries that
    // a test wants to be loaded must be in the store before the first call.
    std::shared_ptr<AliasSettingsNotifier> settings() {
        auto n = c().read(aliasSettingsProvider);
        await(n->ready());
        return n;
    }
    // Asks the container for the service on each call, so a save just before it decides which
    // provider and key are used. Failures reach the caller as exceptions.
    GeneratedAlias generate() { return await(currentAliasService(c())->generateAlias()); }
};

} // namespace

TEST(AliasSettings, StoredProviderAndKeyReadBackAsTheSettings) {
    struct Case {
        std::optional<QString> provider;
        std::optional<QString> key;
        std::optional<EmailAliasProvider> expected;
        bool configured;
    };
    // The settings count as configured only with a known provider and a key that is not empty.
    // {"addy", ""} keeps its provider but is not configured, while {"Addy", "k"} loses the
    // provider because the case differs.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"simplelogin", "k", EmailAliasProvider::simplelogin, true},
        {"addy", "k", EmailAliasProvider::addy, true},
        {"", "k", std::nullopt, false},     // after a removal
        {"Addy", "k", std::nullopt, false}, // names compare exactly
        {"addy", "", EmailAliasProvider::addy, false},
    };
    for (const Case& c : cases) {
        AliasWorld w;
        if (c.provider) {
            // Written before settings() is first called, since that call loads the store. nullopt
            // leaves the entry out altogether, which is a different case from an empty string.
            w.store().values.insert("email_alias_provider", *c.provider);
        }
        if (c.key) {
            w.store().values.insert("email_alias_api_key", *c.key);
        }
        const AliasSettings s = *w.settings()->value();
        EXPECT_EQ(s.provider, c.expected) << c.provider.value_or("<none>").toStdString();
        EXPECT_EQ(s.isConfigured(), c.configured) << c.provider.value_or("<none>").toStdString();
    }
    // This longer text is not the stored form: the store holds the bare name "addy", as the next
    // test checks.
    EXPECT_EQ(emailAliasProviderText(EmailAliasProvider::addy), "EmailAliasProvider.addy");
    EXPECT_EQ(emailAliasProviderLabel(EmailAliasProvider::simplelogin), "SimpleLogin");
    EXPECT_EQ(emailAliasProviderLabel(EmailAliasProvider::addy), "addy.io (AnonAddy)");
}

TEST(AliasSettings, SaveAndClearWriteTheStore) {
    AliasWorld w;
    const auto n = w.settings();
    // One save writes both entries and updates the settings in memory, so no reload is needed
    // before the check of value().
    await(n->save(EmailAliasProvider::addy, "secret-key"));
    EXPECT_EQ(w.store().values.value("email_alias_provider"), "addy");
    EXPECT_EQ(w.store().values.value("email_alias_api_key"), "secret-key");
    EXPECT_TRUE(n->value()->isConfigured());

    // An empty key deletes the stored one; the provider stays chosen but unconfigured.
    await(n->save(EmailAliasProvider::simplelogin, ""));
    EXPECT_EQ(w.store().values.value("email_alias_provider"), "simplelogin");
    // The entry must be gone and not merely empty, hence contains() and not a comparison with "".
    EXPECT_FALSE(w.store().values.contains("email_alias_api_key"));
    EXPECT_EQ(n->value()->provider, EmailAliasProvider::simplelogin);
    EXPECT_FALSE(n->value()->isConfigured());

    // Puts a key back first, so that clear() has both a provider and a key to remove.
    await(n->save(EmailAliasProvider::simplelogin, "k2"));
    await(n->clear());
    // The two entries are cleared differently: the provider stays as an empty string, while the
    // key is deleted. The empty provider then loads as none, the "after a removal" case above.
    EXPECT_EQ(w.store().values.value("email_alias_provider"), "");
    EXPECT_FALSE(w.store().values.contains("email_alias_api_key"));
    EXPECT_EQ(*n->value(), AliasSettings{});

    // A store that fails reaches the caller, and the settings in force stay as they were.
    w.store().failWrites = true;
    EXPECT_EQ(test::failureOf([&] { await(n->save(EmailAliasProvider::addy, "k3")); }).code,
              "secure_store_write_failed");
    // The settings were cleared before the failed save, so anything of "k3" or addy in them would
    // mean they had changed before the write succeeded.
    EXPECT_EQ(*n->value(), AliasSettings{});
}

TEST(AliasService, EachServiceGetsItsOwnRequest) {
    AliasWorld w;
    // One server plays both services, so only the path tells them apart. The address sits under
    // "data" in the addy reply and at the top level in the SimpleLogin one.
    w.service.route("POST", "/api/v1/aliases",
                    FakeReply::json(201, {{"data", {{"id", "a1"}, {"email", "x1@addy.example"}}}}));
    w.service.route("POST", "/api/alias/random/new", FakeReply::json(201, {{"email", "x2@sl.example"}}));
    const auto n = w.settings();

    await(n->save(EmailAliasProvider::addy, "addy-key"));
    EXPECT_EQ(w.generate().email, "x1@addy.example");
    // requestsTo() is given only the path here, so the method is checked separately below.
    const RecordedRequest addy = w.service.requestsTo("/api/v1/aliases").at(0);
    EXPECT_EQ(addy.method, "POST");
    EXPECT_EQ(addy.header("Authorization"), "Bearer addy-key");
    EXPECT_EQ(addy.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(addy.header("Content-Type"), "application/json");
    // Compared as parsed JSON, so spacing and key order do not matter.
    EXPECT_EQ(addy.json(), nlohmann::json({{"description", "Kelvory"}}));

    // Switches the provider in the same world, so the checks below would also catch headers or a
    // body left over from the addy request.
    await(n->save(EmailAliasProvider::simplelogin, "sl-key"));
    EXPECT_EQ(w.generate().email, "x2@sl.example");
    const RecordedRequest sl = w.service.requestsTo("/api/alias/random/new").at(0);
    // SimpleLogin takes the bare key in a header named Authentication, not Authorization and
    // without "Bearer".
    EXPECT_EQ(sl.header("Authentication"), "sl-key");
    EXPECT_EQ(sl.header("Authorization"), std::nullopt);
    EXPECT_EQ(sl.header("X-Requested-With"), std::nullopt);
    EXPECT_TRUE(sl.body.isEmpty());
}

TEST(AliasService, RepliesWithoutAnAddressAndRejectionsFail) {
    struct Case {
        EmailAliasProvider provider;
        FakeReply reply;
        const char* code;
    };
    // A missing or empty address gives the service's own "empty response" code, and a value of the
    // wrong JSON type gives "alias_reply_invalid". The third case has an address at the top level,
    // where addy's is not looked for, so it counts as missing. The last one fails on its status,
    // 401.
    const Case cases[] = {
        {EmailAliasProvider::addy, FakeReply::json(201, {{"data", {{"id", "a"}}}}), "addy_empty_response"},
        {EmailAliasProvider::addy, FakeReply::json(201, {{"data", {{"email", ""}}}}), "addy_empty_response"},
        {EmailAliasProvider::addy, FakeReply::json(201, {{"email", "top@level"}}), "addy_empty_response"},
        {EmailAliasProvider::addy, FakeReply::json(201, {{"data", "x"}}), "alias_reply_invalid"},
        {EmailAliasProvider::simplelogin, FakeReply::json(201, {{"alias", "a"}}),
         "simplelogin_empty_response"},
        {EmailAliasProvider::simplelogin, FakeReply::json(201, {{"email", ""}}),
         "simplelogin_empty_response"},
        {EmailAliasProvider::simplelogin, FakeReply::json(201, {{"email", 5}}), "alias_reply_invalid"},
        {EmailAliasProvider::simplelogin, FakeReply::json(401, {{"error", "Wrong api key"}}), "bad_response"},
    };
    for (const Case& c : cases) {
        // A fresh world for each case keeps the routes and saved settings of one case out of the
        // next.
        AliasWorld w;
        // Both paths get the same reply, so a case does not have to name its path. A call to the
        // wrong service would still show in the codes that carry a service name.
        w.service.route("POST", "/api/v1/aliases", c.reply);
        w.service.route("POST", "/api/alias/random/new", c.reply);
        await(w.settings()->save(c.provider, "k"));
        EXPECT_EQ(appErrorOf([&] { w.generate(); }).code(), c.code) << c.code;
    }
}

TEST(AliasService, TheKeyIsNeverSentWhereItShouldNotGo) {
    AliasWorld w;
    // Not configured: nothing is sent.
    EXPECT_EQ(appErrorOf([&] { w.generate(); }).code(), "email_alias_not_configured");
    // A chosen provider without a key must be refused just like no choice at all.
    await(w.settings()->save(EmailAliasProvider::addy, ""));
    EXPECT_EQ(appErrorOf([&] { w.generate(); }).code(), "email_alias_not_configured");
    EXPECT_TRUE(w.service.requests().empty());

    // A base URL that is not https (loopback aside) is refused before the key leaves.
    const AliasService service({EmailAliasProvider::simplelogin, "k"},
                               {.simpleLoginBaseUrl = "http://192.0.2.1:9", .addyBaseUrl = ""});
    // This service is built directly with its own URLs, past the container's loopback override.
    // The code shows that the URL was refused, since a failed connection would not give it.
    EXPECT_EQ(appErrorOf([&] { await(service.generateAlias()); }).code(), "email_alias_insecure_url");

    struct Url {
        const char* url;
        bool accepted;
    };
    const Url urls[] = {{"https://app.addy.io", true},
                        {"https://app.simplelogin.io/", true},
                        {"http://127.0.0.1:8080", true},
                        {"http://[::1]:1", true},
                        {"http://localhost:3000", true},
                        {"http://app.addy.io", false},
                        {"ftp://app.addy.io", false},
                        {"", false},
                        {"https://", false},
                        {"http://127.0.0.1.example.com", false}};
    for (const Url& u : urls) {
        EXPECT_EQ(isAcceptableAliasBaseUrl(u.url), u.accepted) << u.url;
    }
}
