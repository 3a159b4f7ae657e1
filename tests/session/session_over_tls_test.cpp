/*
 * Drives the session classes against a local TLS server with a pinned certificate, on a manual
 * clock, so that minutes of waiting pass at once. The first test is one long story: each block
 * starts from the state the one before it left, so their order matters. The second provokes real
 * failures and checks which of them isTransportFailure counts as offline.
 */
#include "core/crypto.h"
#include "session/auth/activity_tracker.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/reprompt_controller.h"
#include "session/auth/token_refresh.h"
#include "session/server/http_clients.h"

#include "tests/session/account_fixture.h"
#include "tests/support/http_failures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

// A whole session from code against a pinned TLS server: two-step login, lock by command,
// offline unlock, lock by timer and by idleness, a re-prompt, and logout.
TEST(SessionOverTls, LogsInWithTwoStepsLocksUnlocksOfflineIsRepromptedAndLogsOut) {
    QTemporaryDir dir;
    const TestCertificate cert = makeTestCertificate(dir.path(), "vault");
    const PeerAccount account = PeerAccount::make("alice@example.com", "Tr0ub4dor&3+/=");
    AccountWorld w(account, &cert, {0});
    w.store().values.insert("auto_lock_minutes", "1");
    w.identity->protectedRoute("GET", "/api/sync", FakeReply::json(200, {{"object", "sync"}}));

    auto auth = w.c().read(AuthStateProvider);
    await(auth->ready());
    await(auth->login("Alice@Example.com", account.password, true));
    ASSERT_TRUE(std::holds_alternative<TwoFactorPendingState>(*auth->state()));
    await(auth->submitTwoFactor("123456", TwoFactorProvider::authenticator, false));
    ASSERT_TRUE(std::holds_alternative<SignedInState>(*auth->state()));
    auto lock = w.c().read(LockStateProvider);
    EXPECT_FALSE(lock->isLocked());

    // The vault client reaches the pinned server with the stored token.
    auto client = createApiClient(w.c());
    HttpRequest sync;
    sync.path = "/api/sync";
    sync.headers = authOptions(w.store().values.value("access_token"));
    EXPECT_EQ(await(client->send(sync)).statusCode, 200);

    // Locked by command; the server is gone, the unlock is offline.
    lock->lockVault();
    EXPECT_TRUE(lock->isLocked());
    w.server.reset();
    // With the server gone, the wrong password has to be turned down from what is kept locally,
    // and the right one must still work after it.
    EXPECT_FALSE(await(lock->unlockWithPassword("not it")));
    ASSERT_TRUE(await(lock->unlockWithPassword(account.password)));
    EXPECT_TRUE(w.c().read(CryptoProvider)->isUnlocked());

    // Locked by the auto-lock timer.
    w.world->clock->advance(60'000);
    // The setting of 1 minute is 60'000 ms, reached exactly here. No ActivityTracker exists yet,
    // so this lock is the timer's own.
    EXPECT_TRUE(lock->isLocked());

    // Locked by idleness while activity in the vault home keeps pushing the timer out.
    ActivityTracker tracker(w.c());
    ASSERT_TRUE(await(lock->unlockWithPassword(account.password)));
    // Each 15-second step is shorter than the one-minute timer, which onUserActivity restarts, so
    // the lock has to come from the tracker. Five steps make 75 seconds, enough to pass a minute
    // of idleness.
    for (int i = 0; i < 5 && !lock->isLocked(); ++i) {
        w.world->clock->advance(15'000);
        lock->onUserActivity();
    }
    EXPECT_TRUE(lock->isLocked());

    // Re-prompted: biometrics are unavailable, the dialog takes the master password.
    w.recorded.dialogPasswords = {"guess", account.password};
    QObject screen;
    EXPECT_TRUE(await(w.c().read(RepromptProvider)->verifyUser(&screen)));
    EXPECT_EQ(w.recorded.dialogVerdicts, (std::vector<bool>{false, true}));

    await(auth->logout());
    EXPECT_TRUE(std::holds_alternative<SignedOutState>(*auth->state()));
    EXPECT_FALSE(w.store().values.contains("access_token"));
    // Logout drops the token but keeps the saved password.
    EXPECT_EQ(w.store().values.value("saved_password"), account.password);
}

TEST(SessionOverTls, OnlyUnreachableServersCountAsOffline) {
    QTemporaryDir dir;
    const TestCertificate cert = makeTestCertificate(dir.path(), "vault");
    const TestCertificate other = makeTestCertificate(dir.path(), "other");
    FakeVaultServer server({.tls = &cert});
    server.route("GET", "/boom", FakeReply::json(500, {}));
    server.route("GET", "/slow", FakeReply::hangForever());

    ServerConfig pinned;
    pinned.internalUrl = server.baseUrl();
    pinned.pinnedCertSha256 = cert.opensslFingerprint;
    auto client = createVaultClientWithoutRefresh(pinned);
    // The short time-out keeps the test from waiting on /slow, which never answers. The pin has to
    // be applied here too, or the request would fail on the certificate instead of the time-out.
    HttpClient fast({.receiveTimeoutMs = 200});
    applyTlsPolicy(fast, pinned);
    ServerConfig wrongPin = pinned;
    wrongPin.pinnedCertSha256 = other.sha256Hex;
    auto refused = createVaultClientWithoutRefresh(wrongPin);

    struct Case {
        const char* name;
        std::optional<HttpError> failure;
        bool offline;
    };
    // The requests are sent while this table is built. The last two ask for the same /boom, so
    // only the pin tells the refused certificate from the 500.
    const Case cases[] = {
        {"closed port",
         httpFailureOf(*client,
                       requestTo(QStringLiteral("https://127.0.0.1:%1/x").arg(closedLoopbackPort()))),
         true},
        {"receive time-out", httpFailureOf(fast, requestTo(server.baseUrl() + "/slow")), true},
        {"bad certificate", httpFailureOf(*refused, requestTo("/boom")), false},
        {"500", httpFailureOf(*client, requestTo("/boom")), false},
    };
    for (const auto& k : cases) {
        // An empty failure means the request went through; stopping here keeps the next line from
        // dereferencing it.
        ASSERT_TRUE(k.failure) << k.name;
        EXPECT_EQ(isTransportFailure(*k.failure), k.offline) << k.name << " " << k.failure->what();
    }
    EXPECT_FALSE(isTransportFailure(std::runtime_error("not from the client")));
}
