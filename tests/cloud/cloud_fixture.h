/*
 * Gives the cloud tests one fixture in which the token store and the provider clients, read from a
 * provider container, talk to a loopback server. SetUp fills the shared settings first and then
 * builds the container from overrides, so whatever a test reads from it gets the in-memory store,
 * the manual clock and the fake browser. The fixture keeps its own pointers to these, which lets a
 * test change a flag, the time or a timeout after the container exists. storeToken goes through
 * the token store, while stored looks at the raw secret beneath it.
 */
#pragma once

#include "exchange/cloud/cloud_backup_clients.h"
#include "exchange/cloud/cloud_token_store.h"
#include "exchange/cloud/oauth_client.h"

#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/manual_clock.h"

#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/fake_cloud_services.h"
#include "tests/support/memory_secret_store.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelvory::test {

// The app's container over an in-memory secret store and a manual clock, every service
// address pointing at one loopback server, the browser a fake that follows the redirects.
class CloudTest : public ::testing::Test {
protected:
    FakeVaultServer server;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    // This local time is why backup names in the tests read 2025-03-05_09-07; the 30 seconds do
    // not show in them.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(DateTime::localFromFields(2025, 3, 5, 9, 7, 30));
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<CloudServiceSettings> settings = std::make_shared<CloudServiceSettings>();
    std::unique_ptr<ProviderContainer> container;

    void SetUp() override {
        const QString base = server.baseUrl();
        settings->dropboxApiHost = settings->dropboxContentHost = settings->dropboxWebHost = base;
        settings->googleApiHost = settings->googleAccountsHost = settings->googleTokenHost = base;
        settings->graphHost = settings->microsoftLoginHost = base;
        settings->megaApiHost = base;
        settings->dropboxAppKey = QStringLiteral("dropbox-app-key");
        settings->googleClientId = QStringLiteral("google-client-id");
        settings->microsoftClientId = QStringLiteral("microsoft-client-id");
        settings->oauthSignInTimeoutMs = 3000;
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        overrides.push_back(ProviderOverride::withValue<BrowserOpener>(browserOpenerProvider, browser));
        overrides.push_back(ProviderOverride::withValue(cloudServiceSettingsProvider, settings));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // Runs before any destructor, so the container is gone before the fake services held by
    // derived fixtures.
    void TearDown() override { container.reset(); }

    CloudTokenStore& tokens() { return *container->read(cloudTokenStoreProvider); }
    std::optional<QString> stored(CloudProviderType kind) const {
        const QString key = cloudCredentialKey(kind);
        // A missing key gives nullopt, which keeps it apart from an entry that is present but
        // empty.
        return store->values.contains(key) ? std::optional<QString>(store->values.value(key)) : std::nullopt;
    }
    // A token stored as if a sign-in had happened, valid until `expiresAt`.
    void storeToken(CloudProviderType kind, const QString& access, const QString& refresh,
                    const DateTime& expiresAt) {
        await(tokens().storeCloudToken(kind, {access, refresh, expiresAt}));
    }
    // Keeps the order of the entries, so comparing the result also checks the sorting.
    std::vector<QString> names(const std::vector<CloudBackupEntry>& entries) const {
        std::vector<QString> out;
        for (const auto& e : entries) {
            out.push_back(e.name);
        }
        return out;
    }
};

} // namespace kelvory::test
