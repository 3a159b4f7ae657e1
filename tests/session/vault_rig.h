#pragma once

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/secure_storage.h"
#include "platform/clock.h"
#include "platform/credential_hooks.h"
#include "platform/crypto/secure_random.h"
#include "platform/http_client.h"
#include "platform/manual_clock.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "session/vault/vault_repo.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/listed_holder.h"
#include "tests/support/memory_secret_store.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace kelvory::test {

// What the session's and the screens' vault tests stand on: the fake server on loopback, the
// real secure storage over a memory secret store, the key store, the manual clock and a real
// cache database in a temporary folder, whose rows belong to the account of the stored token;
// the repository and the vault state are made over them.
struct VaultRig {
    QTemporaryDir dir;
    FakeVaultServer server;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<Crypto> crypto = std::make_shared<Crypto>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<LocalDatabase> database =
        std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock,
                                        dir.filePath(QStringLiteral("vault_cache.db")), storage, storage);

    // The repository with a client of the options asked for at each request; a change's wait
    // for its turn runs on the manual clock.
    std::shared_ptr<VaultRepo> makeRepo(std::function<HttpClientOptions()> options,
                                        std::shared_ptr<Clock> repoClock) {
        return std::make_shared<VaultRepo>(
            test::holdersList(), storage, crypto, database,
            [options = std::move(options)] { return std::make_unique<HttpClient>(options()); },
            std::move(repoClock), nullptr, clock);
    }
    // The vault state over a repository, with do-nothing credential hooks.
    std::shared_ptr<VaultNotifier> makeVaultNotifier(std::shared_ptr<VaultRepo> repo,
                                                     std::shared_ptr<VaultProfilesNotifier> profiles,
                                                     std::shared_ptr<Clock> notifierClock,
                                                     VaultNotifier::SignOut signOut = nullptr) {
        return std::make_shared<VaultNotifier>(
            test::holdersList(), std::move(repo), database, std::move(profiles),
            std::make_shared<PlatformCredentialHooks>(),
            PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                     std::make_shared<PlatformCredentialCache>()},
            crypto, std::move(signOut), std::move(notifierClock));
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
