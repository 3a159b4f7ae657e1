/*
 * Checks how the vault mode is cached in a provider container over an in-memory secret store. A
 * mode written straight to storage stays unseen until the provider is invalidated, while
 * storeVaultMode replaces the cached object itself, even when its write fails.
 */
#include "session/vault_mode.h"

#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/memory_secret_store.h"

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;
using test::failureOf;

TEST(VaultModeTest, ReadsTheStoredModeOncePerInvalidation) {
    auto store = std::make_shared<test::MemorySecretStore>();
    auto storage = std::make_shared<SecureStorage>(store);
    ProviderContainer container({ProviderOverride::withValue(SecureStorageProvider, storage)});

    auto first = container.read(vaultModeProvider);
    EXPECT_EQ(await(first->value()), std::nullopt);
    EXPECT_FALSE(first->isLoading());
    EXPECT_FALSE(first->isStandalone());

    // Written past the provider, so nothing tells the container that its cached object is out of
    // date.
    await(storage->writeVaultMode(QStringLiteral("server")));
    EXPECT_EQ(container.read(vaultModeProvider)->mode(), std::nullopt); // not seen until invalidated
    container.invalidate(vaultModeProvider);
    auto second = container.read(vaultModeProvider);
    EXPECT_NE(second, first);
    EXPECT_EQ(await(second->value()), "server");
}

TEST(VaultModeTest, AStoredModeIsReadBackAndAFailedWriteIsReportedNotAssumed) {
    auto store = std::make_shared<test::MemorySecretStore>();
    auto storage = std::make_shared<SecureStorage>(store);
    ProviderContainer container({ProviderOverride::withValue(SecureStorageProvider, storage)});
    auto before = container.read(vaultModeProvider);
    EXPECT_EQ(await(currentVaultMode(container)), std::nullopt);

    await(storeVaultMode(container, QStringLiteral("standalone")));
    EXPECT_NE(container.read(vaultModeProvider), before);
    EXPECT_EQ(await(currentVaultMode(container)), "standalone");

    // Fails only after "standalone" was stored, so the last read can tell the kept mode from both
    // the refused "server" and an empty store.
    store->failWrites = true;
    // Taken afresh: the first object was already replaced by the successful store, so comparing
    // with it would prove nothing about the failed one.
    before = container.read(vaultModeProvider);
    EXPECT_EQ(failureOf([&] { await(storeVaultMode(container, QStringLiteral("server"))); }).code,
              "vault_mode_not_saved");
    // Readers see what the store holds, not what was asked for.
    EXPECT_NE(container.read(vaultModeProvider), before);
    EXPECT_EQ(await(currentVaultMode(container)), "standalone");
}
