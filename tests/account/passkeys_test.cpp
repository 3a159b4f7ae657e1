// The passkey list over the fake server: the probe that decides whether the settings show it,
// the request's header, and the credential records.
#include "tests/account/account_world.h"
#include "tests/support/eventually.h"
#include "tests/support/failures.h"

#include "account/passkeys.h"
#include "account/passkeys_availability.h"

using namespace kelvory;
using namespace kelvory::test;

namespace {

class Passkeys : public PrivateAppDirs {};

// Reading the provider starts the load, and the state counts as final only once loading is false,
// so callers see either a value or an error. The result is a reference and no copy is made here,
// so w has to outlive each use of it.
const Settled<QList<PasskeyCredential>>& listed(ServicesWorld& w) {
    const auto n = w.c().read(passkeyListProvider);
    eventually([&] { return !n->state().loading; }, 5000);
    return n->state();
}

} // namespace

// The four scripted cases each settle one world's probe. The block after them repeats the probe
// without a server.
TEST_F(Passkeys, TheProbeAsksWithoutCredentialsAndReadsTheStatus) {
    struct Case {
        const char* what;
        std::optional<FakeReply> reply; // none: the account server's own list
        bool offered;
    };
    // Only the 404 turns the probe to false. A 500 or a 403 still shows that the route exists, so
    // the settings keep offering passkeys.
    const Case cases[] = {
        {"listed", std::nullopt, true},
        {"no route", FakeReply::json(404, {{"message", "Not found"}}), false},
        {"server error", FakeReply::json(500, {{"message", "down"}}), true},
        {"forbidden", FakeReply::json(403, {{"message", "no"}}), true},
    };
    for (const Case& c : cases) {
        // A new world for each case gives a fresh probe and an empty request log, so at(0) below
        // is this case's own request.
        ServicesWorld w(false);
        if (c.reply) {
            w.account->answer("GET", "/api/webauthn/credentials", *c.reply);
        }
        const auto probe = w.c().read(passkeysAvailableProvider);
        eventually([&] { return !probe->state().loading; }, 5000);
        EXPECT_EQ(probe->state().value, c.offered) << c.what;
        // Without a token the list itself is refused: the probe still counts it as offered.
        EXPECT_EQ(w.requestsTo("GET", "/api/webauthn/credentials").at(0).header("Authorization"),
                  std::nullopt)
            << c.what;
    }

    // A server that cannot be reached offers nothing.
    ServicesWorld w(false);
    // The server goes before the provider is first read. Read earlier, the probe could have
    // settled on the live server's answer.
    w.server.reset();
    const auto probe = w.c().read(passkeysAvailableProvider);
    eventually([&] { return !probe->state().loading; }, 5000);
    // A failed connection differs from the 500 above: there a server answered and the probe gave
    // true.
    EXPECT_EQ(probe->state().value, false);
}

TEST_F(Passkeys, CredentialsReadAsTheServerWritesThem) {
    ServicesWorld w(false);
    // The first record fills every field the test reads and has a null userVerified, which must
    // not fail the list.
    w.account->addPasskey({{"id", "c1"},
                           {"name", "YubiKey"},
                           {"createdAt", "2026-01-02T03:04:05Z"},
                           {"lastUsedAt", "2026-02-01T00:00:00Z"},
                           {"backupState", true},
                           {"backupEligible", true},
                           {"userVerified", nullptr}});
    // The second record has a null name and lacks lastUsedAt and both backup flags, so it
    // exercises the defaults checked below.
    w.account->addPasskey({{"id", "c2"}, {"name", nullptr}, {"createdAt", "2026-01-03T00:00:00Z"}});
    const auto& state = listed(w);
    ASSERT_TRUE(state.value);
    ASSERT_EQ(state.value->size(), 2);
    const PasskeyCredential& a = state.value->at(0);
    EXPECT_EQ(a.name, "YubiKey");
    EXPECT_TRUE(a.backupState);
    // Compares the moment rather than the fields, so the local time zone plays no part.
    EXPECT_TRUE(a.createdAt.isAtSameMomentAs(DateTime::utcFromFields(2026, 1, 2, 3, 4, 5)));
    ASSERT_TRUE(a.lastUsedAt);
    const PasskeyCredential& b = state.value->at(1);
    EXPECT_EQ(b.id, "c2");
    // A null name becomes the fixed text Passkey, so the list has something to show.
    EXPECT_EQ(b.name, "Passkey");
    EXPECT_FALSE(b.backupState);
    EXPECT_EQ(b.lastUsedAt, std::nullopt);
    EXPECT_EQ(w.requestsTo("GET", "/api/webauthn/credentials").at(0).header("Authorization"),
              "Bearer " + kAccountToken);
}

TEST_F(Passkeys, RepliesOfAnotherShape) {
    struct Case {
        const char* what;
        FakeReply reply;
        const char* error; // nullptr: the empty list
    };
    // A JSON reply whose success is absent or false reads as the empty list. With success true the
    // shape is strict: credentials must be there, each record needs an id, and a name that is a
    // number fails the whole reply. The 401 keeps its own code, bad_response, so a refusal is not
    // mistaken for a malformed reply.
    const Case cases[] = {
        {"no success", FakeReply::json(200, {{"data", {{"credentials", nlohmann::json::array()}}}}), nullptr},
        {"success false", FakeReply::json(200, {{"success", false}}), nullptr},
        {"no body", FakeReply::empty(200), "passkey_reply_invalid"},
        {"no credentials", FakeReply::json(200, {{"success", true}, {"data", nlohmann::json::object()}}),
         "passkey_reply_invalid"},
        {"no id",
         FakeReply::json(200,
                         {{"success", true}, {"data", {{"credentials", {{{"createdAt", "2026-01-01"}}}}}}}),
         "passkey_reply_invalid"},
        {"name a number",
         FakeReply::json(
             200, {{"success", true},
                   {"data", {{"credentials", {{{"id", "x"}, {"name", 1}, {"createdAt", "2026-01-01"}}}}}}}),
         "passkey_reply_invalid"},
        {"refused", FakeReply::json(401, {{"message", "Unauthorized"}}), "bad_response"},
    };
    for (const Case& c : cases) {
        ServicesWorld w(false);
        w.account->answer("GET", "/api/webauthn/credentials", c.reply);
        const auto& state = listed(w);
        // A null error means the case must settle on a value, and that value must be empty.
        if (c.error) {
            ASSERT_TRUE(state.error) << c.what;
            EXPECT_EQ(state.error->code, c.error) << c.what;
        } else {
            ASSERT_TRUE(state.value) << c.what;
            EXPECT_TRUE(state.value->isEmpty()) << c.what;
        }
    }

    // Without a stored token the request goes out bare and the server's refusal is the error.
    ServicesWorld w(false);
    // The token goes before listed() first reads the provider, so the only request made is the one
    // without it.
    w.store().values.remove("access_token");
    EXPECT_EQ(listed(w).error->code, "bad_response");
    EXPECT_EQ(w.requestsTo("GET", "/api/webauthn/credentials").at(0).header("Authorization"), std::nullopt);
}
