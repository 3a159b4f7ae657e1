/*
 * Runs sign-in against a recording test server: prelogin, the password and two-step grants, the
 * refresh after a 401, and the JSON records they exchange. A typical test builds an AccountWorld
 * around the shared s_account, calls the service read from its container, and then compares what
 * came back or was thrown with the requests the server recorded and the values left in the store.
 * Tests change routes, account fields and stored values between calls, so the steps inside a test
 * depend on their order. Request logs grow over a test unless cleared, which is why later checks
 * use at(1), back() or a running total.
 */
#include "core/crypto.h"
#include "platform/log.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/auth_service.h"
#include "session/auth/device_wiped_exception.h"
#include "session/auth/endpoint_not_found_exception.h"
#include "session/auth/identity_records.h"
#include "session/auth/invalid_credentials_exception.h"
#include "session/auth/server_unreachable_exception.h"
#include "session/auth/token_refresh.h"
#include "session/auth/two_factor_required_exception.h"
#include "session/server/http_clients.h"

#include "tests/session/account_fixture.h"
#include "tests/support/failures.h"

#include <QRegularExpression>
#include <limits>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The fields are kdf, kdfIterations, kdfMemory and kdfParallelism. Prelogin is expected to return
// this value, and the logins derive their password hash with it. The 5000 therefore has to fit
// s_account->passwordHash as well as the stored kdf_info_json text.
const PreloginResponse kPbkdf2{0, 5000, std::nullopt, std::nullopt};

// The class passes itself to its base as a template argument, so the base can reach its static
// members. The tests spell out the same address and password as literals, so a change to either
// constant has to be repeated there.
class Identity : public PeerAccountSuite<Identity> {
public:
    static constexpr const char* kEmail = "user@example.com";
    static constexpr const char* kPassword = "correct horse";

protected:
    // Keeps the order and any repeated field but drops the values. Comparing the result with a
    // full list therefore also catches an extra, missing or moved field.
    std::vector<QString> names(const RecordedRequest& r) {
        std::vector<QString> out;
        for (const auto& f : r.formFields()) {
            out.push_back(f.first);
        }
        return out;
    }
};

} // namespace

TEST_F(Identity, PreloginFallsBackToTheApiPathAndNamesItWhenBothAreMissing) {
    AccountWorld w(*s_account);
    auto auth = w.c().read(AuthServiceProvider);
    EXPECT_EQ(await(auth->prelogin("  User@Example.COM ")), kPbkdf2);
    // One request means that the first path answered and the second was not tried.
    EXPECT_EQ(w.server->requests().size(), 1u);
    EXPECT_EQ(w.server->requests()[0].json(), (nlohmann::json{{"email", "user@example.com"}}));

    // From here the first path is missing and only the /api path answers, so the same call needs
    // two requests. The log is cleared to keep the earlier request out of the list of paths.
    w.identity->useLegacyPreloginPath();
    w.server->clearRequests();
    EXPECT_EQ(await(auth->prelogin("user@example.com")), kPbkdf2);
    std::vector<QString> paths;
    for (const auto& r : w.server->requests()) {
        paths.push_back(r.path);
    }
    // The order matters: the /identity path is tried first on this call too, and the /api path
    // only after it fails.
    EXPECT_EQ(paths, (std::vector<QString>{"/identity/accounts/prelogin", "/api/accounts/prelogin"}));

    w.server->removeRoute("POST", "/api/accounts/prelogin");
    const auto missing =
        thrownBy<EndpointNotFoundException>([&] { await(auth->prelogin("user@example.com")); });
    ASSERT_TRUE(missing);
    // With both paths gone, the exception names the last address tried, built from the server's
    // base address.
    EXPECT_EQ(missing->url(), w.server->baseUrl() + "/api/accounts/prelogin");

    // Any other failure of the first path ends the call at once.
    w.server->route("POST", "/identity/accounts/prelogin", FakeReply::json(500, {}));
    w.server->clearRequests();
    const auto e = thrownBy<HttpError>([&] { await(auth->prelogin("user@example.com")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 500);
    // A count of 1 shows that the 500 did not lead on to the /api path, unlike a missing route.
    EXPECT_EQ(w.server->requests().size(), 1u);
}

// Two different causes end in the same exception: no server address is configured, or the
// configured one refuses the connection.
TEST_F(Identity, PreloginWithoutServerOrWithTheServerDownIsUnreachable) {
    SessionWorld empty;
    // Waits until the configuration has been loaded, so the failure below comes from the absent
    // address and not from a load still under way.
    await(empty.c().read(ServerConfigProvider)->ready());
    EXPECT_THROW(await(empty.c().read(AuthServiceProvider)->prelogin("a@b.c")), ServerUnreachableException);

    SessionWorld down;
    // The address must be in the store before the configuration is first read. The port comes from
    // closedLoopbackPort(), so the connection fails on this machine without any outside network.
    down.store->values = {
        {"server_internal_url", QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort())}};
    await(down.c().read(ServerConfigProvider)->ready());
    EXPECT_THROW(await(down.c().read(AuthServiceProvider)->prelogin("a@b.c")), ServerUnreachableException);
}

TEST_F(Identity, ThePasswordGrantSendsItsFieldsInOrderAndStoresWhatTheOfflineUnlockNeeds) {
    AccountWorld w(*s_account);
    auto auth = w.c().read(AuthServiceProvider);
    // The leading blank and the capitals are there on purpose: the form and the store must both
    // hold the normalised address.
    const LoginResponse login = await(auth->passwordLogin(" User@Example.com", "correct horse", kPbkdf2));
    EXPECT_EQ(login.accessToken, w.identity->accessToken());
    EXPECT_EQ(login.vaultKey, s_account->protectedKey);

    // at(0) throws if no token request was recorded, so the test fails here rather than reading
    // past the end.
    const auto token = w.server->requestsTo("/identity/connect/token").at(0);
    EXPECT_EQ(names(token), (std::vector<QString>{"grant_type", "username", "password", "scope", "client_id",
                                                  "deviceType", "deviceIdentifier", "deviceName"}));
    EXPECT_EQ(token.formValue("username"), "user@example.com");
    EXPECT_EQ(token.formValue("password"), s_account->passwordHash); // "+", "/" and "=" survive
    EXPECT_EQ(token.formValue("scope"), "api offline_access");
    EXPECT_EQ(token.formValue("deviceType"), "8");
    EXPECT_FALSE(token.formValue("deviceName")->isEmpty());
    // The identifier is kept to be compared with the stored one and with the one sent by the
    // second login.
    const QString device = *token.formValue("deviceIdentifier");
    // The pattern is a random (version 4) UUID in lower case without braces: the third group
    // starts with 4 and the fourth with 8, 9, a or b. The anchors refuse anything around it.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(device)
                    .hasMatch());

    // These entries outlive the call: both tokens, the address, the key derivation settings, the
    // wrapped key and the device.
    EXPECT_EQ(w.store().values.value("access_token"), w.identity->accessToken());
    EXPECT_EQ(w.store().values.value("refresh_token"), w.identity->refreshToken());
    EXPECT_EQ(w.store().values.value("user_email"), "user@example.com");
    // The comparison is on the exact text, so the unset memory and parallelism have to be written
    // as null and not left out.
    EXPECT_EQ(w.store().values.value("kdf_info_json"),
              R"({"kdf":0,"kdfIterations":5000,"kdfMemory":null,"kdfParallelism":null})");
    EXPECT_EQ(w.store().values.value("vault_profile_key"), s_account->protectedKey);
    EXPECT_EQ(w.store().values.value("device_identifier"), device);
    EXPECT_TRUE(w.c().read(CryptoProvider)->isUnlocked()); // the answer's "Key" unwrapped at once

    // The second login sends the same device; an answer without "Key" keeps the stored key.
    w.identity->account().protectedKey.reset();
    // A marker that differs from the real key makes an overwrite visible. With the same value in
    // both places, the check below could not tell keeping from storing again.
    w.store().values.insert("vault_profile_key", "kept");
    await(auth->passwordLogin("user@example.com", "correct horse", kPbkdf2));
    EXPECT_EQ(w.server->requestsTo("/identity/connect/token").at(1).formValue("deviceIdentifier"), device);
    EXPECT_EQ(w.store().values.value("vault_profile_key"), "kept");
}

// Each case replaces the reply of the token route and logs in again in the same world. The
// exception type that arrives is compared with the one the case expects.
TEST_F(Identity, TokenFailuresMapToTheExceptionsTheSessionTellsApart) {
    enum class Expect {
        invalid,
        wiped,
        twoFactor,
        typeError,
        notFound,
        passedOn
    }; // typeError: "bad_response"
    // The providers list is compared only when a two-step exception arrives, so the other cases
    // leave it empty.
    struct Case {
        const char* name;
        FakeReply reply;
        Expect expect;
        std::vector<TwoFactorProvider> providers = {};
    };
    using P = TwoFactorProvider;
    // Status alone does not decide the outcome. A provider list makes a 400 or 401 a two-step
    // request, but "device_wiped" beats the list. Unknown ids are dropped and the order is kept,
    // so {1, 99, 0, 7} gives email, authenticator, webAuthn. If nothing is left, as with {99, 42},
    // authenticator stands in. Ids sent as text are an error and are not converted.
    const std::vector<Case> cases = {
        {"other error text", FakeReply::json(400, {{"error", "invalid_grant"}}), Expect::invalid},
        {"401 without body", FakeReply::empty(401), Expect::invalid},
        {"device wiped wins", FakeReply::json(400, {{"error", "device_wiped"}, {"TwoFactorProviders", {0}}}),
         Expect::wiped},
        {"empty provider list",
         FakeReply::json(400, {{"TwoFactorProviders", nlohmann::json::array()}}),
         Expect::twoFactor,
         {P::authenticator}},
        {"only unknown ids",
         FakeReply::json(400, {{"TwoFactorProviders", {99, 42}}}),
         Expect::twoFactor,
         {P::authenticator}},
        {"known ids in order",
         FakeReply::json(401, {{"TwoFactorProviders", {1, 99, 0, 7}}}),
         Expect::twoFactor,
         {P::email, P::authenticator, P::webAuthn}},
        {"ids as text", FakeReply::json(400, {{"TwoFactorProviders", {"0"}}}), Expect::typeError},
        {"a JSON list body", FakeReply::json(400, {1, 2}), Expect::typeError},
        {"404", FakeReply::json(404, {}), Expect::notFound},
        {"500", FakeReply::json(500, {}), Expect::passedOn},
    };
    AccountWorld w(*s_account);
    auto auth = w.c().read(AuthServiceProvider);
    for (const auto& k : cases) {
        // Adds the case name to every failure reported in this round, since all cases share the
        // same checks.
        SCOPED_TRACE(k.name);
        w.server->route("POST", "/identity/connect/token", k.reply);
        // Handlers are tried from top to bottom and the first match wins, so AppError stands last
        // and takes only what the handlers above it let through.
        try {
            await(auth->passwordLogin("user@example.com", "correct horse", kPbkdf2));
            // Reached only when the login returns normally. It records a failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "no failure";
        } catch (const InvalidCredentialsException&) {
            EXPECT_EQ(k.expect, Expect::invalid);
        } catch (const DeviceWipedException&) {
            EXPECT_EQ(k.expect, Expect::wiped);
        } catch (const TwoFactorRequiredException& e) {
            EXPECT_EQ(k.expect, Expect::twoFactor);
            EXPECT_EQ(e.providers(), k.providers);
            // The exception carries what the second step needs: address, hash and device. They
            // must match what the first step used.
            EXPECT_EQ(e.email(), "user@example.com");
            EXPECT_EQ(e.passwordHash(), s_account->passwordHash);
            EXPECT_EQ(e.deviceIdentifier(), w.store().values.value("device_identifier"));
            // The hash travels in the exception but must stay out of its message, because messages
            // end up in logs.
            EXPECT_EQ(std::string(e.what()).find(s_account->passwordHash.toStdString()), std::string::npos);
        } catch (const EndpointNotFoundException& e) {
            EXPECT_EQ(k.expect, Expect::notFound);
            // The password grant has a single path, so a 404 names that address at once.
            EXPECT_EQ(e.url(), w.server->baseUrl() + "/identity/connect/token");
        } catch (const HttpError& e) {
            EXPECT_EQ(k.expect, Expect::passedOn);
            EXPECT_EQ(e.status(), 500);
        } catch (const AppError& e) {
            EXPECT_EQ(k.expect, Expect::typeError) << e.what();
            EXPECT_EQ(e.code(), "bad_response");
        }
    }
    // An answer without a body is not an HTTP client error.
    w.server->route("POST", "/identity/connect/token", FakeReply::empty(200));
    EXPECT_FALSE(thrownBy<HttpError>([&] {
        EXPECT_THROW(await(auth->passwordLogin("user@example.com", "correct horse", kPbkdf2)),
                     std::runtime_error);
    }));
}

TEST_F(Identity, TheTwoStepGrantAddsCodeProviderAndRememberAfterTheEightFields) {
    // The account starts with provider ids 1 and 0, which come back below as email and
    // authenticator in that order.
    AccountWorld w(*s_account, nullptr, {1, 0});
    auto auth = w.c().read(AuthServiceProvider);
    const auto required = thrownBy<TwoFactorRequiredException>(
        [&] { await(auth->passwordLogin("user@example.com", "correct horse", kPbkdf2)); });
    ASSERT_TRUE(required);
    EXPECT_EQ(required->providers(),
              (std::vector<TwoFactorProvider>{TwoFactorProvider::email, TwoFactorProvider::authenticator}));
    // The first step was only half a sign-in, so no token may be stored yet.
    EXPECT_FALSE(w.store().values.contains("access_token"));

    // A wrong code is reported like a wrong password and not as another request for a second step.
    // The values in the exception stay usable for the next try.
    EXPECT_THROW(await(auth->twoFactorLogin("000000", required->deviceIdentifier(), required->email(),
                                            required->passwordHash(), TwoFactorProvider::email, false)),
                 InvalidCredentialsException);
    // Device, address and hash all come from the exception, so the second step works without the
    // password being typed again.
    await(auth->twoFactorLogin("123456", required->deviceIdentifier(), required->email(),
                               required->passwordHash(), TwoFactorProvider::email, false));
    // back() picks the accepted grant: the log already holds the password grant and the one with
    // the wrong code.
    const auto grant = w.server->requestsTo("/identity/connect/token").back();
    EXPECT_EQ(names(grant),
              (std::vector<QString>{"grant_type", "username", "password", "scope", "client_id", "deviceType",
                                    "deviceIdentifier", "deviceName", "twoFactorToken", "twoFactorProvider",
                                    "twoFactorRemember"}));
    EXPECT_EQ(grant.formValue("twoFactorToken"), "123456");
    // The provider is sent as its numeric id and the remember flag as 0 or 1, so email with false
    // gives "1" and "0".
    EXPECT_EQ(grant.formValue("twoFactorProvider"), "1");
    EXPECT_EQ(grant.formValue("twoFactorRemember"), "0");
    EXPECT_EQ(grant.formValue("password"), s_account->passwordHash);
    EXPECT_EQ(w.store().values.value("access_token"), w.identity->accessToken());
    EXPECT_EQ(w.store().values.value("vault_profile_key"), s_account->protectedKey);

    // A 404 of the two-step grant is passed on as it came.
    w.server->route("POST", "/identity/connect/token", FakeReply::json(404, {}));
    // The arguments are arbitrary because the route answers 404 whatever it is sent. The password
    // grant turns the same status into EndpointNotFoundException.
    const auto e = thrownBy<HttpError>([&] {
        await(
            auth->twoFactorLogin("1", "d", "user@example.com", "h", TwoFactorProvider::authenticator, true));
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 404);
}

TEST(IdentityRecords, JsonAndTextForms) {
    // The fraction is cut off, so 3.9 becomes 3, and the absent kdfParallelism is read as empty.
    const auto p =
        preloginResponseFromJson(nlohmann::json::parse(R"({"kdf":1,"kdfIterations":3.9,"kdfMemory":64})"));
    EXPECT_EQ(p, (PreloginResponse{1, 3, 64, std::nullopt}));
    EXPECT_EQ(preloginResponseToJson(p).dump(),
              R"({"kdf":1,"kdfIterations":3,"kdfMemory":64,"kdfParallelism":null})");
    EXPECT_EQ(preloginResponseText(p),
              "PreloginResponse(kdf: 1, kdfIterations: 3, kdfMemory: 64, kdfParallelism: null)");
    // kdfIterations is required, and in the next line a number sent as text is refused rather than
    // converted.
    EXPECT_THROW(preloginResponseFromJson({{"kdf", 0}}), AppError);
    EXPECT_THROW(preloginResponseFromJson({{"kdf", "0"}, {"kdfIterations", 1}}), AppError);
    // Server numbers beyond int are refused, never cast.
    const struct {
        // Kept as text so that the JSON parser picks the number type itself: 18446744073709551615
        // becomes an unsigned integer and 1e300 a double, and both have to be caught.
        const char* iterations;
        // Empty means that the value must be refused. The fraction is cut towards zero before the
        // range is judged, so 2147483647.9 still fits as 2147483647, while 2147483648 is one too
        // many.
        std::optional<int> read;
    } ranges[] = {{"2147483647", 2147483647},
                  {"2147483647.9", 2147483647},
                  {"-2147483648.9", std::numeric_limits<int>::min()},
                  {"2147483648", std::nullopt},
                  {"-2147483649", std::nullopt},
                  {"1e300", std::nullopt},
                  {"18446744073709551615", std::nullopt}};
    for (const auto& r : ranges) {
        const auto json =
            nlohmann::json::parse(std::string(R"({"kdf":0,"kdfIterations":)") + r.iterations + "}");
        // The text of the number is added to each message, since the loop sets no trace of its
        // own.
        if (r.read) {
            EXPECT_EQ(preloginResponseFromJson(json).kdfIterations, *r.read) << r.iterations;
        } else {
            EXPECT_THROW(preloginResponseFromJson(json), AppError) << r.iterations;
        }
    }

    const auto login = LoginResponse::fromJson({{"access_token", "secret-a"},
                                                {"refresh_token", "secret-r"},
                                                {"token_type", "Bearer"},
                                                {"expires_in", 3600.7}});
    EXPECT_EQ(login.expiresIn, 3600);
    // "Key" may be missing from the answer, unlike the four fields given above.
    EXPECT_FALSE(login.vaultKey);
    // The text form hides both tokens so that it can be logged, but still shows that no vault key
    // came.
    EXPECT_EQ(login.toString(),
              "LoginResponse(accessToken: <redacted>, refreshToken: <redacted>, tokenType: Bearer, "
              "expiresIn: 3600, vaultKey: null)");
    // toJson() writes the real tokens, unlike toString(). The keys stay in the order they were
    // added; a plain nlohmann::json object would sort them and put "Key" first.
    EXPECT_EQ(
        login.toJson().dump(),
        R"({"access_token":"secret-a","refresh_token":"secret-r","token_type":"Bearer","expires_in":3600,"Key":null})");
    // Here expires_in is missing; in the next check it is present but access_token is a number.
    // Both are refused.
    EXPECT_THROW(
        LoginResponse::fromJson({{"access_token", "a"}, {"refresh_token", "r"}, {"token_type", "B"}}),
        AppError);
    EXPECT_THROW(LoginResponse::fromJson(
                     {{"access_token", 1}, {"refresh_token", "r"}, {"token_type", "B"}, {"expires_in", 1}}),
                 AppError);

    EXPECT_EQ(toString(TwoFactorProvider::yubiKey), "TwoFactorProvider.yubiKey");
    EXPECT_EQ(twoFactorProviderById(3), TwoFactorProvider::yubiKey);
    // Id 5 belongs to no known provider and gives an empty result, not an error. This is how
    // unknown ids can be skipped in a server's list.
    EXPECT_FALSE(twoFactorProviderById(5));
}

TEST_F(Identity, AVault401IsRefreshedOnceAndRetriedOnce) {
    AccountWorld w(*s_account);
    auto auth = w.c().read(AuthServiceProvider);
    await(auth->passwordLogin("user@example.com", "correct horse", kPbkdf2));
    w.identity->protectedRoute("GET", "/api/sync", FakeReply::json(200, {{"object", "sync"}}));
    // Read before the refresh, because the request has to carry the token that was valid until
    // then, while the store is later compared with the server's current one.
    const QString oldRefresh = w.identity->refreshToken();
    w.identity->expireAccessToken();

    auto client = createApiClient(w.c());
    HttpRequest sync;
    sync.path = "/api/sync";
    // This header holds the token that has just expired. The client must replace it on the retry,
    // or the second try would end in 401 as well.
    sync.headers = authOptions(w.store().values.value("access_token"));
    // The caller sees only the final 200; the 401, the refresh and the retry all happen inside
    // send().
    EXPECT_EQ(await(client->send(sync)).statusCode, 200);
    const auto refresh = w.server->requestsTo("/identity/connect/token").back();
    // The refresh sends four fields and neither the password nor the device. The whole list is
    // compared, so an added field fails the test.
    EXPECT_EQ(refresh.formFields(),
              (std::vector<std::pair<QString, QString>>{{"grant_type", "refresh_token"},
                                                        {"refresh_token", oldRefresh},
                                                        {"client_id", "mobile"},
                                                        {"scope", "api offline_access"}}));
    EXPECT_EQ(w.store().values.value("access_token"), w.identity->accessToken());
    EXPECT_EQ(w.store().values.value("refresh_token"), w.identity->refreshToken());
    // Two requests: the one answered with 401 and its retry.
    EXPECT_EQ(w.server->requestsTo("/api/sync").size(), 2u);

    // A second 401 on the retry, with a token just issued: the server keeps no session for
    // it, and there is no second refresh.
    w.server->route("GET", "/api/sync", FakeReply::json(401, {}));
    // The server's own count is noted first, so the check below can show that exactly one more
    // token was issued.
    const int issued = w.identity->tokensIssued();
    const auto e = thrownBy<AppError>([&] { await(createApiClient(w.c())->send(sync)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), "session_ended");
    // Two requests from the first part plus the new try and its one retry make 4.
    EXPECT_EQ(w.server->requestsTo("/api/sync").size(), 4u);
    EXPECT_EQ(w.identity->tokensIssued(), issued + 1);
}

// Without a refresh token the 401 reaches the caller; a refresh the server refuses outright
// ends the session (the caller is told "session_ended"), and the tokens stay for whoever ends it.
TEST_F(Identity, WithoutARefreshTokenThe401ReachesTheCallerAndARefusedRefreshEndsTheSession) {
    // Nobody has logged in here, so the store holds no refresh token at first.
    AccountWorld w(*s_account);
    w.server->route("GET", "/api/sync", FakeReply::json(401, {}));
    HttpRequest sync;
    sync.path = "/api/sync";
    const auto none = thrownBy<HttpError>([&] { await(createApiClient(w.c())->send(sync)); });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status(), 401);
    // The request inside the error is the first one and not a retry, which together with the empty
    // token log shows that nothing was attempted.
    EXPECT_FALSE(none->request().extraFlag("_isRetry"));
    EXPECT_TRUE(w.server->requestsTo("/identity/connect/token").empty());

    // The server never issued these tokens, so it refuses the refresh. Their odd values make them
    // easy to find in the store and the log.
    w.store().values.insert("access_token", "old-access");
    w.store().values.insert("refresh_token", "unknown-refresh");
    std::optional<AppError> refused;
    QStringList lines;
    {
        LogCapture log;
        refused = thrownBy<AppError>([&] { await(createApiClient(w.c())->send(sync)); });
        // The lines are copied out before the capture ends with this block.
        lines = log.lines;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "session_ended");
    // An ASSERT, because the next lines read lines[0].
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("[VaultRepo] token refresh failed: ")) << lines[0].toStdString();
    // The log names the failure but must not repeat the refresh token.
    EXPECT_FALSE(lines[0].contains("unknown-refresh"));
    EXPECT_EQ(w.store().values.value("access_token"), "old-access");
    EXPECT_EQ(w.store().values.value("refresh_token"), "unknown-refresh");
}

// Three answers are tried in turn: refused, second step wanted, and accepted with a key that does
// not open. Only the last may install the master key.
TEST_F(Identity, AMasterKeyReachesTheKeyStoreOnlyOnceTheServerAcceptedIt) {
    AccountWorld w(*s_account);
    auto auth = w.c().read(AuthServiceProvider);
    EXPECT_THROW(await(auth->passwordLogin("user@example.com", "wrong horse", kPbkdf2)),
                 InvalidCredentialsException);
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());

    w.identity->account().twoFactorProviders = {0};
    const auto required = thrownBy<TwoFactorRequiredException>(
        [&] { await(auth->passwordLogin("user@example.com", "correct horse", kPbkdf2)); });
    ASSERT_TRUE(required);
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());
    // Until the second step succeeds, the key travels in the exception and not in the key store.
    ASSERT_TRUE(required->masterKey());

    // An answer whose "Key" the accepted master key cannot open still installs the master key.
    w.identity->account().twoFactorProviders = {};
    w.identity->account().protectedKey = "2.AAAA|AAAA|AAAA";
    await(auth->passwordLogin("user@example.com", "correct horse", kPbkdf2));
    EXPECT_TRUE(w.c().read(CryptoProvider)->hasMasterKey());
    // The two states are separate: an accepted login gives the master key, but being unlocked also
    // needs the answer's "Key" to be unwrapped.
    EXPECT_FALSE(w.c().read(CryptoProvider)->isUnlocked());
}

TEST_F(Identity, AServerAddressTypedWithBlanksAroundItSignsInAndSyncs) {
    AccountWorld w(*s_account);
    // Adds a blank in front and a slash, a blank and a tab behind, so both the blanks and the
    // trailing slash have to go before paths are appended.
    w.store().values.insert("server_internal_url", QStringLiteral(" %1/ \t").arg(w.server->baseUrl()));
    // The configuration was loaded from the old value, so it must be dropped and awaited again
    // before the new address counts.
    w.c().invalidate(ServerConfigProvider);
    await(w.c().read(ServerConfigProvider)->ready());

    // This test goes through the session state and not straight to the service, so it also covers
    // the change to signed in.
    auto auth = w.c().read(AuthStateProvider);
    await(auth->ready());
    await(auth->login("user@example.com", "correct horse", false));
    ASSERT_TRUE(std::holds_alternative<SignedInState>(*auth->state()));

    w.identity->protectedRoute("GET", "/api/sync", FakeReply::json(200, {{"object", "sync"}}));
    HttpRequest sync;
    sync.path = "/api/sync";
    sync.headers = authOptions(w.store().values.value("access_token"));
    EXPECT_EQ(await(createApiClient(w.c())->send(sync)).statusCode, 200);
    // A single request shows that the stored token was accepted at once, with no refresh and retry
    // behind the 200.
    EXPECT_EQ(w.server->requestsTo("/api/sync").size(), 1u);
}
