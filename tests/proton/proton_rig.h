/*
 * Test doubles for the connector: a rig that wires it to a fake service, an in-memory store and a
 * manual clock, and a UI context that answers its login prompt from a field.
 */
#pragma once

#include "exchange/external/connector_secrets.h"
#include "exchange/proton/proton_pass_connector.h"
#include "platform/manual_clock.h"

#include "tests/proton/fake_proton_api.h"
#include "tests/support/memory_secret_store.h"

#include <memory>
#include <optional>

namespace kelvory::test {

// A connector over the fake service and an in-memory secure store.
struct ProtonRig {
    FakeProtonApi api;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Its initializer uses api, store and clock, and members are built in declaration order, so it
    // must stay below them.
    std::shared_ptr<ProtonPassConnector> connector = makeConnector(api.baseUrl());

    std::shared_ptr<ProtonPassConnector> makeConnector(const QString& baseUrl) {
        ProtonPassSettings settings;
        settings.apiBaseUrl = baseUrl;
        return std::make_shared<ProtonPassConnector>(std::make_shared<ConnectorSecrets>(store), settings,
                                                     clock);
    }
};

// The import screen's side of a connect: answers the Proton Pass login with what it holds.
class ScriptedUiContext final : public ConnectorUiContext {
public:
    // Unset means the user cancelled; a test can fill it between two connects.
    std::optional<ProtonPassLogin> login;
    bool mounted = true;
    int asked = 0;

    bool isMounted() const override { return mounted; }
    QCoro::Task<std::optional<QString>> chooseFile(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> askKeePassPassword(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<OnePasswordSignIn>> askOnePasswordSignIn() override { co_return std::nullopt; }
    QCoro::Task<std::optional<ProtonPassLogin>> askProtonPassLogin() override {
        // Counts the prompt even when the answer is a cancel.
        ++asked;
        co_return login;
    }
};

} // namespace kelvory::test
