#pragma once

#include "session/auth/session_events.h"
#include "session/auth/session_ui.h"
#include "session/server/server_config.h"

#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/peer_process.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace kelvory::test {

// The server side of one account, made by the independent peer: the password hash the
// server expects and a protected user key that the master password opens.
struct PeerAccount {
    QString email;
    QString password;
    nlohmann::json kdf;
    QString passwordHash;
    QString protectedKey;
    QString userKeyHex; // the user key that protectedKey holds, for sealing test data

    static PeerAccount
    make(const QString& email, const QString& password,
         nlohmann::json kdf = {
             {"kdf", 0}, {"kdfIterations", 5000}, {"kdfMemory", nullptr}, {"kdfParallelism", nullptr}}) {
        const auto made =
            runPeer("vault_crypto_peer.py", {"make-account"},
                    {{"email", email.toStdString()}, {"password", password.toStdString()}, {"params", kdf}});
        return {email,
                password,
                kdf,
                QString::fromStdString(made["passwordHash"].get<std::string>()),
                QString::fromStdString(made["protectedKey"].get<std::string>()),
                QString::fromStdString(made["userKey"].get<std::string>())};
    }
};

// A test suite sharing one peer-made account (making it takes the peer a moment). The suite
// names the account with kEmail and kPassword.
template <typename Suite> class PeerAccountSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_account = new PeerAccount(PeerAccount::make(Suite::kEmail, Suite::kPassword));
    }
    static void TearDownTestSuite() {
        delete s_account;
        s_account = nullptr;
    }
    static inline PeerAccount* s_account = nullptr;
};

// What lock and sign-in announce, and what the session asks of the screens, recorded.
struct RecordedSession : SessionUi, RemoteWipeGate {
    QStringList calls;
    bool wipeCheckResult = true;
    std::optional<bool> dialogAnswer; // what the master-password dialog closes with
    QStringList dialogPasswords;      // tried in the dialog, in order
    std::vector<bool> dialogVerdicts;
    // A bare hub: the announcements are recorded, and no real temporary folder is cleaned.
    std::shared_ptr<SessionEvents> events = std::make_shared<SessionEvents>();

    RecordedSession() {
        QObject::connect(events.get(), &SessionEvents::locked, [this] { calls << "locked"; });
        QObject::connect(events.get(), &SessionEvents::unlocked, [this] { calls << "unlocked"; });
        QObject::connect(events.get(), &SessionEvents::signedOut, [this] { calls << "signedOut"; });
    }

    QCoro::Task<bool> checkOnce() override {
        calls << "checkRemoteWipe";
        co_return wipeCheckResult;
    }

    // When set, the question goes to this one instead (a real dialog, say).
    std::shared_ptr<SessionUi> askThrough;

    QCoro::Task<std::optional<bool>> askMasterPassword(QPointer<QObject> context,
                                                       PasswordCheck verify) override {
        calls << "dialog";
        if (askThrough) {
            co_return co_await askThrough->askMasterPassword(context, std::move(verify));
        }
        // The dialog stays open on a wrong password and closes with true on the right one.
        for (const QString& p : dialogPasswords) {
            const bool ok = co_await verify(p);
            dialogVerdicts.push_back(ok);
            if (ok) {
                co_return true;
            }
        }
        co_return dialogAnswer;
    }

    // Non-owning, for a world that keeps the real event hub.
    std::shared_ptr<SessionUi> asUi() { return {std::shared_ptr<RecordedSession>{}, this}; }

    std::vector<ProviderOverride> overrides() {
        // Non-owning: the world outlives its container.
        const std::shared_ptr<RecordedSession> self(std::shared_ptr<RecordedSession>{}, this);
        return {ProviderOverride::withValue(SessionEventsProvider, events),
                ProviderOverride::withValue<SessionUi>(SessionUiProvider, self),
                ProviderOverride::withValue<RemoteWipeGate>(RemoteWipeGateProvider, self)};
    }
};

// A vault server with one account and a client world pointed at it.
struct AccountWorld {
    std::unique_ptr<FakeVaultServer> server;
    std::unique_ptr<FakeIdentity> identity;
    RecordedSession recorded;
    std::unique_ptr<SessionWorld> world;
    PeerAccount account;

    explicit AccountWorld(PeerAccount a, const TestCertificate* tls = nullptr,
                          std::vector<int> twoFactor = {}, std::vector<ProviderOverride> extra = {},
                          std::shared_ptr<SecretStore> secretStore = nullptr)
        : account(std::move(a)) {
        server = std::make_unique<FakeVaultServer>(FakeVaultServer::Options{.tls = tls});
        FakeIdentity::Account acc;
        acc.email = account.email.trimmed().toLower();
        acc.kdf = account.kdf;
        acc.passwordHash = account.passwordHash;
        acc.protectedKey = account.protectedKey;
        acc.twoFactorProviders = std::move(twoFactor);
        acc.twoFactorCode = "123456";
        identity = std::make_unique<FakeIdentity>(*server, acc);
        for (auto& o : recorded.overrides()) {
            extra.push_back(std::move(o));
        }
        const bool ofFiles = secretStore != nullptr;
        world = std::make_unique<SessionWorld>(std::move(extra), false, std::move(secretStore));
        if (ofFiles) {
            await(world->storage->writeServerUrls(server->baseUrl(), QString()));
        }
        store().values.insert("server_internal_url", server->baseUrl());
        if (tls) {
            store().values.insert("server_pinned_cert_sha256", tls->opensslFingerprint);
        }
        await(c().read(ServerConfigProvider)->ready());
    }
    ProviderContainer& c() { return world->c(); }
    MemorySecretStore& store() { return *world->store; }
};

} // namespace kelvory::test
