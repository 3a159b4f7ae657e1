#include "core/crypto.h"
#include "core/enc_string.h"
#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/crypto/secure_random.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include <QTemporaryDir>

#include "tests/session/account_fixture.h"
#include "tests/support/held_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class AuthSession : public PeerAccountSuite<AuthSession> {
public:
    static constexpr const char* kEmail = "user@example.com";
    static constexpr const char* kPassword = "pa+ss/w=rd";

protected:
    static std::shared_ptr<AuthNotifier> notifier(AccountWorld& w) {
        auto n = w.c().read(AuthStateProvider);
        await(n->ready());
        return n;
    }
    template <typename S> static const S* as(const AuthNotifier& n) { return std::get_if<S>(&*n.state()); }
};

} // namespace

TEST_F(AuthSession, StartIsSignedInWithStoredTokensEvenWithTheServerDown) {
    AccountWorld w(*s_account);
    w.store().values.insert("access_token", "a");
    w.store().values.insert("server_internal_url",
                            QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    EXPECT_TRUE(as<SignedInState>(*notifier(w)));
    EXPECT_TRUE(w.server->requests().empty());

    AccountWorld fresh(*s_account);
    EXPECT_TRUE(as<SignedOutState>(*notifier(fresh)));
}

TEST_F(AuthSession, ALoginSignsInUnlocksAndKeepsThePasswordOnlyWhenAskedTo) {
    AccountWorld w(*s_account);
    w.store().values.insert("saved_password", "an older one");
    auto auth = notifier(w);
    std::vector<int> kinds;
    QObject::connect(auth.get(), &AuthNotifier::changed,
                     [&] { kinds.push_back(int(auth->state()->index())); });
    await(auth->login(" User@Example.com ", "pa+ss/w=rd", false));
    EXPECT_EQ(kinds, (std::vector<int>{1, 2})); // busy, then signed in
    EXPECT_FALSE(w.store().values.contains("saved_password"));
    EXPECT_FALSE(w.c().read(LockStateProvider)->isLocked());
    EXPECT_TRUE(w.recorded.calls.contains("unlocked"));

    await(auth->login("user@example.com", "pa+ss/w=rd", true));
    EXPECT_EQ(w.store().values.value("saved_password"), "pa+ss/w=rd");
}

TEST_F(AuthSession, FailuresEndInErrorStates) {
    AccountWorld w(*s_account);
    auto auth = notifier(w);
    await(auth->login("user@example.com", "wrong", false));
    ASSERT_TRUE(as<AuthErrorState>(*auth));
    EXPECT_EQ(*as<AuthErrorState>(*auth), (AuthErrorState{{"invalid_credentials", ""}, true}));
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey()); // the refused key is not kept

    w.server->route("POST", "/identity/connect/token", FakeReply::json(404, {}));
    await(auth->login("user@example.com", "pa+ss/w=rd", false));
    EXPECT_EQ(*as<AuthErrorState>(*auth),
              (AuthErrorState{
                  {"endpoint_not_found", "URL: " + w.server->baseUrl() + "/identity/connect/token"}, false}));

    w.server->route("POST", "/identity/connect/token", FakeReply::json(503, {{"message", "down"}}));
    await(auth->login("user@example.com", "pa+ss/w=rd", false));
    EXPECT_EQ(
        *as<AuthErrorState>(*auth),
        (AuthErrorState{{"generic", R"(HTTP 503 | type: badResponse | body: {"message":"down"})"}, false}));
}

TEST_F(AuthSession, WithoutAServerTheLoginStopsBeforeAnyKeyIsDerived) {
    SessionWorld world;
    await(world.c().read(ServerConfigProvider)->ready());
    auto auth = world.c().read(AuthStateProvider);
    await(auth->ready());
    await(auth->login("user@example.com", "pa+ss/w=rd", true));
    const auto* e = std::get_if<AuthErrorState>(&*auth->state());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->failure.code, "no_server");
    EXPECT_FALSE(e->rejected);
    EXPECT_FALSE(world.c().read(CryptoProvider)->hasMasterKey());
    EXPECT_FALSE(world.store->values.contains("saved_password"));
}

TEST_F(AuthSession, AReceiveTimeoutIsAGenericFailureWithoutStatusOrBody) {
    AccountWorld w(*s_account);
    w.server->route("POST", "/identity/connect/token", FakeReply::hangForever());
    auto auth = notifier(w);
    await(auth->login("user@example.com", "pa+ss/w=rd", false)); // the identity client waits 10 s
    EXPECT_EQ(*as<AuthErrorState>(*auth),
              (AuthErrorState{{"generic", "HTTP null | type: receiveTimeout | body: null"}, false}));
}

TEST_F(AuthSession, TwoStepLoginSurvivesAWrongCodeAndStoresWhatAOneStepLoginStores) {
    AccountWorld w(*s_account, nullptr, {0, 1});
    auto auth = notifier(w);
    await(auth->login("user@example.com", "pa+ss/w=rd", true));
    const auto* pending = as<TwoFactorPendingState>(*auth);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->providers,
              (std::vector<TwoFactorProvider>{TwoFactorProvider::authenticator, TwoFactorProvider::email}));
    EXPECT_EQ(pending->preselected, TwoFactorProvider::authenticator);
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey()); // not before the second step is accepted
    EXPECT_FALSE(w.store().values.contains("kdf_info_json"));

    await(auth->submitTwoFactor("999999", TwoFactorProvider::authenticator, false));
    EXPECT_EQ(*as<AuthErrorState>(*auth), (AuthErrorState{{"invalid_2fa_code", ""}, true}));
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());
    await(auth->submitTwoFactor("123456", TwoFactorProvider::authenticator, true));
    EXPECT_TRUE(as<SignedInState>(*auth));
    EXPECT_TRUE(w.c().read(CryptoProvider)->isUnlocked());
    EXPECT_EQ(w.server->requestsTo("/identity/connect/token").back().formValue("twoFactorRemember"), "1");
    EXPECT_EQ(w.store().values.value("kdf_info_json"),
              R"({"kdf":0,"kdfIterations":5000,"kdfMemory":null,"kdfParallelism":null})");
    EXPECT_EQ(w.store().values.value("saved_password"), "pa+ss/w=rd");
    EXPECT_FALSE(w.c().read(LockStateProvider)->isLocked());

    // The pending login is gone now.
    await(auth->submitTwoFactor("123456", TwoFactorProvider::authenticator, true));
    EXPECT_EQ(*as<AuthErrorState>(*auth), (AuthErrorState{{"generic", ""}, false}));
}

TEST_F(AuthSession, CancellingTheSecondStepWipesTheKeys) {
    AccountWorld w(*s_account, nullptr, {0});
    auto auth = notifier(w);
    await(auth->login("user@example.com", "pa+ss/w=rd", false));
    ASSERT_TRUE(as<TwoFactorPendingState>(*auth));
    auth->cancelTwoFactor();
    EXPECT_TRUE(as<SignedOutState>(*auth));
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());
    await(auth->submitTwoFactor("123456", TwoFactorProvider::authenticator, false));
    EXPECT_EQ(as<AuthErrorState>(*auth)->failure.code, "generic");
}

TEST_F(AuthSession, ACancelWhileTheSecondStepIsAnsweredLeavesNoSessionBehind) {
    AccountWorld w(*s_account, nullptr, {0});
    auto auth = notifier(w);
    await(auth->login("user@example.com", "pa+ss/w=rd", false));
    ASSERT_TRUE(as<TwoFactorPendingState>(*auth));
    w.identity->account().issueDelayMs = 300;
    const std::size_t sent = w.server->requestsTo("/identity/connect/token").size();
    QCoro::Task<> submitting = auth->submitTwoFactor("123456", TwoFactorProvider::authenticator, false);
    QElapsedTimer waited;
    waited.start();
    while (w.server->requestsTo("/identity/connect/token").size() == sent && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_GT(w.server->requestsTo("/identity/connect/token").size(), sent); // the answer is held
    auth->cancelTwoFactor();
    await(std::move(submitting));

    EXPECT_TRUE(as<SignedOutState>(*auth));
    EXPECT_EQ(w.identity->tokensIssued(), 1); // the server did sign in
    EXPECT_FALSE(w.store().values.contains("access_token"));
    EXPECT_FALSE(w.store().values.contains("refresh_token"));
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());
    EXPECT_TRUE(w.c().read(LockStateProvider)->isLocked());
    EXPECT_FALSE(w.recorded.calls.contains("unlocked"));
}

// A lock pressed while a sign-in runs wins, as it does over an unlock: the session is signed in,
// the vault stays locked without keys, nothing announces it unlocked, and an unlock opens it.
TEST_F(AuthSession, ALockDuringASignInLeavesTheVaultLocked) {
    enum class At { deriving, tokenAnswer, codeScreen, secondAnswer };
    struct Case {
        const char* name;
        bool twoStep;
        At at;
    };
    for (const Case& c : {Case{"password, deriving the key", false, At::deriving},
                          Case{"password, awaiting the server's answer", false, At::tokenAnswer},
                          Case{"two steps, on the code screen", true, At::codeScreen},
                          Case{"two steps, awaiting the second answer", true, At::secondAnswer}}) {
        SCOPED_TRACE(c.name);
        AccountWorld w(*s_account, nullptr, c.twoStep ? std::vector<int>{0} : std::vector<int>{});
        auto auth = notifier(w);
        auto lock = w.c().read(LockStateProvider);
        const auto lockWhileTokenAnswerHeld = [&](auto& running) {
            w.identity->account().issueDelayMs = 300;
            const std::size_t sent = w.server->requestsTo("/identity/connect/token").size();
            spinUntil([&] { return w.server->requestsTo("/identity/connect/token").size() > sent; });
            ASSERT_FALSE(running.done());
            lock->lockVault();
        };
        if (c.at == At::deriving) {
            std::optional<HeldPool> workers(std::in_place);
            Started<> running(auth->login("user@example.com", "pa+ss/w=rd", false));
            // The derivation follows the first answer and waits for the held workers.
            spinUntil([&] { return !w.server->requestsTo("/identity/accounts/prelogin").empty(); });
            QElapsedTimer settled;
            settled.start();
            while (settled.elapsed() < 200) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            ASSERT_FALSE(running.done());
            ASSERT_TRUE(w.server->requestsTo("/identity/connect/token").empty());
            lock->lockVault();
            workers->release();
            running.result();
        } else if (c.at == At::tokenAnswer) {
            Started<> running(auth->login("user@example.com", "pa+ss/w=rd", false));
            lockWhileTokenAnswerHeld(running);
            running.result();
        } else {
            await(auth->login("user@example.com", "pa+ss/w=rd", false));
            ASSERT_TRUE(as<TwoFactorPendingState>(*auth));
            if (c.at == At::codeScreen) {
                lock->lockVault();
                await(auth->submitTwoFactor("123456", TwoFactorProvider::authenticator, false));
            } else {
                Started<> running(auth->submitTwoFactor("123456", TwoFactorProvider::authenticator, false));
                lockWhileTokenAnswerHeld(running);
                running.result();
            }
        }
        EXPECT_TRUE(as<SignedInState>(*auth));
        EXPECT_TRUE(lock->isLocked());
        EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());
        EXPECT_FALSE(w.c().read(CryptoProvider)->isUnlocked());
        EXPECT_FALSE(w.recorded.calls.contains("unlocked"));

        ASSERT_TRUE(await(lock->unlockWithPassword("pa+ss/w=rd")));
        EXPECT_FALSE(lock->isLocked());
    }
}

TEST_F(AuthSession, ADeviceWipedAnswerRunsTheWipeCheckAndEndsInTheWipedState) {
    AccountWorld w(*s_account);
    w.identity->account().deviceWiped = true;
    auto auth = notifier(w);
    std::vector<int> kinds;
    QObject::connect(auth.get(), &AuthNotifier::changed,
                     [&] { kinds.push_back(int(auth->state()->index())); });
    await(auth->login("user@example.com", "pa+ss/w=rd", false));
    EXPECT_TRUE(as<DeviceWipedState>(*auth));
    EXPECT_EQ(kinds, (std::vector<int>{1, 1, 5}));
    EXPECT_TRUE(w.recorded.calls.contains("checkRemoteWipe"));
}

TEST_F(AuthSession, ADeviceWipedAnswerWithoutAWipeThatRanFailsTheLoginInstead) {
    AccountWorld w(*s_account);
    w.identity->account().deviceWiped = true;
    w.recorded.wipeCheckResult = false;
    auto auth = notifier(w);
    await(auth->login("user@example.com", "pa+ss/w=rd", false));
    ASSERT_TRUE(as<AuthErrorState>(*auth));
    EXPECT_EQ(std::get<AuthErrorState>(*auth->state()).failure.code, "device_wiped");
    EXPECT_TRUE(w.recorded.calls.contains("checkRemoteWipe"));
}

TEST_F(AuthSession, LogoutDeletesOnlyTheTokens) {
    AccountWorld w(*s_account);
    auto auth = notifier(w);
    await(auth->login("user@example.com", "pa+ss/w=rd", true));
    w.recorded.calls.clear();
    await(auth->logout());
    EXPECT_TRUE(as<SignedOutState>(*auth));
    EXPECT_FALSE(w.store().values.contains("access_token"));
    EXPECT_FALSE(w.store().values.contains("refresh_token"));
    for (const char* kept : {"user_email", "kdf_info_json", "vault_profile_key", "saved_password",
                             "device_identifier", "server_internal_url"}) {
        EXPECT_TRUE(w.store().values.contains(kept)) << kept;
    }
    EXPECT_EQ(w.recorded.calls, QStringList{"signedOut"}); // the temporary files go on it
    EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());

    // The next start has no session.
    w.c().invalidate(AuthStateProvider);
    EXPECT_TRUE(as<SignedOutState>(*notifier(w)));
}

// Every session ended on another device: the next load leads to the sign-in page with the
// reason, the e-mail and the queued edit kept; after signing in again the edit is sent once.
TEST_F(AuthSession, ASessionEndedElsewhereLeadsToTheSignInPageAndTheQueueIsSentOnceAfterIt) {
    QTemporaryDir dir;
    std::vector<ProviderOverride> cache{
        ProviderOverride::withFactory(LocalDatabaseProvider, [&dir](ProviderContainer& c) {
            return std::make_shared<LocalDatabase>(
                std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), c.read(clockProvider),
                dir.filePath("vault_cache.db"), c.read(SecureStorageProvider), c.read(SecureStorageProvider));
        })};
    AccountWorld w(*s_account, nullptr, {}, std::move(cache));
    const SecureBytes userKey =
        SecureBytes::fromByteArray(QByteArray::fromHex(s_account->userKeyHex.toLatin1()));
    const auto enc = [&](const QString& text) { return encryptStringWithKey(text, userKey).toStdString(); };
    OrderedJson reply = {{"profile",
                          {{"id", "user-1"},
                           {"email", kEmail},
                           {"key", s_account->protectedKey.toStdString()},
                           {"privateKey", nullptr},
                           {"organizations", OrderedJson::array()}}},
                         {"folders", OrderedJson::array()},
                         {"collections", OrderedJson::array()},
                         {"ciphers", OrderedJson::array()}};
    reply["ciphers"].push_back({{"id", "cipher-1"},
                                {"type", 1},
                                {"organizationId", nullptr},
                                {"folderId", nullptr},
                                {"name", enc("Mail")},
                                {"notes", nullptr},
                                {"favorite", false},
                                {"reprompt", 0},
                                {"login",
                                 {{"username", enc("ada")},
                                  {"password", enc("pw")},
                                  {"totp", nullptr},
                                  {"uris", OrderedJson::array()}}},
                                {"fields", OrderedJson::array()},
                                {"collectionIds", OrderedJson::array()},
                                {"attachments", nullptr},
                                {"key", nullptr},
                                {"revisionDate", "2026-01-02T03:04:05.000Z"},
                                {"deletedDate", nullptr}});
    FakeCipherStore items(*w.server, reply);
    FakeIdentity& identity = *w.identity;
    w.server->route("GET", "/api/sync", [&](const RecordedRequest& r) {
        FakeReply answer = FakeReply::json(401, {{"message", "Unauthorized"}});
        if (identity.authorised(r)) {
            answer = FakeReply{};
            answer.body = QByteArray::fromStdString(items.reply().dump());
        }
        return answer;
    });
    auto auth = notifier(w);
    auto vault = w.c().read(VaultStateProvider);
    await(auth->login(kEmail, kPassword, false));
    await(vault->loadVault());
    ASSERT_TRUE(vault->currentLoadedState());

    // Saved while the server drops the connection: queued.
    w.server->route("PUT", "/api/ciphers/cipher-1", FakeReply{.close = true});
    await(vault->whenDecrypted());
    const VaultItem* shown = vault->currentLoadedState()->items.find("cipher-1");
    ASSERT_TRUE(shown);
    await(vault->updateItem(copyItemWith(*shown, {.name = QStringLiteral("Mail, edited")})));
    EXPECT_EQ(vault->currentLoadedState()->pendingWrites, 1);
    w.server->removeRoute("PUT", "/api/ciphers/cipher-1");

    identity.endEverySession();
    await(vault->loadVault());
    const auto* ended = as<AuthErrorState>(*auth);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->failure.code, "session_ended");
    EXPECT_FALSE(w.store().values.contains("access_token"));
    EXPECT_EQ(w.store().values.value("user_email"), kEmail);
    EXPECT_FALSE(vault->currentLoadedState());
    EXPECT_EQ(w.server->requestsTo("/api/ciphers/cipher-1").size(), 1u); // only the dropped one

    w.server->clearRequests();
    await(auth->login(kEmail, kPassword, false));
    await(vault->loadVault());
    EXPECT_TRUE(as<SignedInState>(*auth));
    EXPECT_EQ(w.server->requestsTo("/api/ciphers/cipher-1").size(), 1u);
    EXPECT_EQ(vault->currentLoadedState()->pendingWrites, 0);
    const OrderedJson* stored = items.cipher("cipher-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(w.c().read(CryptoProvider)->decryptCipher(parseSyncCipher(*stored))->name, "Mail, edited");
}
