#pragma once

#include "tests/session/vault_rig.h"
#include "tests/support/await.h"
#include "tests/support/generated_vault.h"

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
class VaultFixture : public ::testing::Test, public VaultRig {
protected:
    quint16 closedPort = closedLoopbackPort();
    bool offline = false;
    GeneratedVault vault;
    std::shared_ptr<VaultRepo> repo;

    explicit VaultFixture(int items = 6) : vault(generateVault(items)) {
        store->values.insert(QStringLiteral("access_token"), QStringLiteral("token-1"));
        crypto->setMasterKey(vault.masterKey);
        crypto->unlockUserKey(vault.protectedKey);
        serveReply();
        repo = makeRepo(
            [this] {
                HttpClientOptions o;
                o.baseUrl =
                    offline ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort) : server.baseUrl();
                o.connectTimeoutMs = 2000;
                o.receiveTimeoutMs = 5000;
                return o;
            },
            clock);
    }

    void serveReply() {
        FakeReply reply;
        reply.body = QByteArray::fromStdString(vault.reply.dump());
        server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), reply);
    }
    // Every cipher changes on the server: the next load decrypts each one again, in the
    // background after its list.
    void reviseEveryCipher(const QString& revisionDate = QStringLiteral("2026-03-01T00:00:00.000Z")) {
        for (auto& c : vault.reply["ciphers"]) {
            c["revisionDate"] = revisionDate.toStdString();
        }
        serveReply();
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
    // The vault state over this repository, on the manual clock unless told otherwise.
    std::shared_ptr<VaultNotifier> makeNotifier(std::shared_ptr<VaultProfilesNotifier> profiles = nullptr,
                                                std::shared_ptr<Clock> notifierClock = nullptr) {
        return makeVaultNotifier(repo, std::move(profiles), notifierClock ? std::move(notifierClock) : clock);
    }
    OrderedJson cipherById(const QString& id) const {
        for (const auto& c : vault.reply["ciphers"]) {
            if (c["id"] == id.toStdString()) {
                return c;
            }
        }
        return OrderedJson::object();
    }
};

} // namespace kelvory::test
