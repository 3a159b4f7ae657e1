#pragma once

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/secure_storage.h"
#include "platform/crypto/secure_random.h"
#include "platform/http_client.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "session/vault/vault_repo.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/generated_vault.h"
#include "tests/support/memory_secret_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvory::test {

// Every reading moves this clock on by `step` ms: each batch of a background run then seems
// to take that long, whatever the machine's speed.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::int64_t step) : m_step(step) {}
    DateTime now() const override { return DateTime::utcFromFields(2026, 1, 1); }
    std::int64_t monotonicMs() const override { return m_ms += m_step; }

private:
    std::int64_t m_step;
    mutable std::int64_t m_ms = 0;
};

// A signed-in, unlocked account against a fake server that serves a generated vault, with a
// real cache database in a temporary folder. The repository talks to the fake server, or to
// a closed port while `offline` is set.
class VaultFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeVaultServer server;
    quint16 closedPort = closedLoopbackPort();
    bool offline = false;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<Crypto> crypto = std::make_shared<Crypto>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<LocalDatabase> database =
        std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock,
                                        dir.filePath(QStringLiteral("vault_cache.db")));
    GeneratedVault vault;
    std::shared_ptr<VaultRepo> repo;

    explicit VaultFixture(int items = 6) : vault(generateVault(items)) {
        store->values.insert(QStringLiteral("access_token"), QStringLiteral("token-1"));
        crypto->setMasterKey(vault.masterKey);
        crypto->unlockUserKey(vault.protectedKey);
        serveReply();
        repo = std::make_shared<VaultRepo>(
            storage, crypto, database,
            [this] {
                HttpClientOptions o;
                o.baseUrl =
                    offline ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort) : server.baseUrl();
                o.connectTimeoutMs = 2000;
                o.receiveTimeoutMs = 5000;
                return std::make_unique<HttpClient>(o);
            },
            clock);
    }

    void serveReply() {
        FakeReply reply;
        reply.body = QByteArray::fromStdString(vault.reply.dump());
        server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), reply);
    }
    // Answers a cipher update with the cipher object the server would keep.
    void acceptUpdates(const QString& id, int status = 200) {
        server.route(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/") + id,
                     [this, id, status](const RecordedRequest&) {
                         FakeReply r;
                         r.status = status;
                         if (status == 200) {
                             OrderedJson c = cipherById(id);
                             c["revisionDate"] = "2026-02-01T00:00:00.000Z";
                             r.body = QByteArray::fromStdString(c.dump());
                         } else {
                             r.body = "{\"message\":\"refused\"}";
                         }
                         return r;
                     });
    }
    // Answers a cipher update as a server does: the item as it was sent, under its id and a new
    // revision date.
    void echoUpdates(const QString& id,
                     const QString& revisionDate = QStringLiteral("2026-03-01T00:00:00.000Z")) {
        server.route(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/") + id,
                     [id, revisionDate](const RecordedRequest& request) {
                         OrderedJson c = OrderedJson::parse(request.body.toStdString());
                         c["id"] = id.toStdString();
                         c["revisionDate"] = revisionDate.toStdString();
                         FakeReply r;
                         r.body = QByteArray::fromStdString(c.dump());
                         return r;
                     });
    }
    // The vault state over this repository, with do-nothing credential hooks, on the manual
    // clock unless told otherwise.
    std::shared_ptr<VaultNotifier> makeNotifier(std::shared_ptr<VaultProfilesNotifier> profiles = nullptr,
                                                std::shared_ptr<Clock> notifierClock = nullptr) {
        return std::make_shared<VaultNotifier>(
            repo, database, std::move(profiles), std::make_shared<PlatformCredentialHooks>(),
            PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                     std::make_shared<PlatformCredentialCache>()},
            crypto, nullptr, notifierClock ? std::move(notifierClock) : clock);
    }
    OrderedJson cipherById(const QString& id) const {
        for (const auto& c : vault.reply["ciphers"]) {
            if (c["id"] == id.toStdString()) {
                return c;
            }
        }
        return OrderedJson::object();
    }
    std::vector<RecordedRequest> requestsTo(const QString& method, const QString& path) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.method == method && r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }
};

} // namespace kelvory::test
