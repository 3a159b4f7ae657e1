#pragma once

#include "account/devices_notifier.h"
#include "account/devices_repository.h"
#include "account/emergency_access_service.h"
#include "account/remote_wipe.h"

#include "session/server/server_config.h"

#include "tests/core/standalone_fixture.h"
#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/fake_account_server.h"
#include "tests/support/fake_vault_server.h"

#include <QTemporaryDir>

#include <memory>

namespace kelvory::test {

inline const QString kAccountToken = QStringLiteral("account-token");
inline const QString kThisDevice = QStringLiteral("device-identifier-this");

// A self-signed certificate for 127.0.0.1, made once per test program by the openssl tool.
inline const TestCertificate& serverCertificate() {
    static QTemporaryDir dir;
    static const TestCertificate cert = makeTestCertificate(dir.path(), QStringLiteral("server"));
    return cert;
}

// The fake server with the account endpoints, and a client world pointed at it: the real
// secure storage over a memory store, server settings (pinned to the server's certificate
// when it speaks TLS), a signed-in token and this device's identifier.
struct ServicesWorld {
    std::unique_ptr<FakeVaultServer> server;
    std::unique_ptr<FakeAccountServer> account;
    std::unique_ptr<SessionWorld> world;

    explicit ServicesWorld(bool tls = true, std::vector<ProviderOverride> extra = {}) {
        server = std::make_unique<FakeVaultServer>(
            FakeVaultServer::Options{.tls = tls ? &serverCertificate() : nullptr});
        account = std::make_unique<FakeAccountServer>(*server, kAccountToken);
        world = std::make_unique<SessionWorld>(std::move(extra));
        store().values.insert("server_internal_url", server->baseUrl());
        if (tls) {
            store().values.insert("server_pinned_cert_sha256", serverCertificate().opensslFingerprint);
        }
        store().values.insert("access_token", kAccountToken);
        store().values.insert("device_identifier", kThisDevice);
        store().values.insert("vault_mode", "server");
        await(c().read(ServerConfigProvider)->ready());
    }
    ProviderContainer& c() { return world->c(); }
    MemorySecretStore& store() { return *world->store; }
    std::vector<RecordedRequest> requestsTo(const QString& method, const QString& path) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server->requests()) {
            if (r.method == method && r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }
};

// A device record as the server writes it.
inline nlohmann::json deviceRecord(const std::string& id, const std::string& identifier, int type = 8) {
    return {{"id", id},
            {"name", "Device " + id},
            {"type", type},
            {"deviceIdentifier", identifier},
            {"lastSeenAt", "2026-03-05T09:07:00Z"},
            {"lastIpAddress", "192.0.2.7"},
            {"createdAt", "2026-01-01T00:00:00Z"}};
}

} // namespace kelvory::test
