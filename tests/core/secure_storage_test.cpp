#include "core/secure_storage.h"

#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/memory_secret_store.h"

#include "platform/log.h"

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

class SecureStorageTest : public ::testing::Test {
protected:
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    SecureStorage storage{store};
    QStringList log;
    void SetUp() override {
        setLogSink([this](const QString& l) { log << l; });
    }
    void TearDown() override { setLogSink({}); }
};

} // namespace

TEST_F(SecureStorageTest, AnEmptyStoreGivesEveryDefault) {
    EXPECT_FALSE(await(storage.readOnboardingDone()));
    EXPECT_EQ(await(storage.readVaultMode()), std::nullopt);
    EXPECT_TRUE(await(storage.readTrayEnabled()));
    EXPECT_FALSE(await(storage.readCompactView()));
    EXPECT_EQ(await(storage.readThemeMode()), std::nullopt);
    EXPECT_EQ(await(storage.readPreferredLocale()), std::nullopt);
    EXPECT_EQ(await(storage.readAutoLockMinutes()), 5);
    EXPECT_EQ(await(storage.readConnectTimeout()), std::nullopt);
    EXPECT_EQ(await(storage.readStandaloneSalt()), std::nullopt);
    EXPECT_EQ(await(storage.readAccessToken()), std::nullopt);
    EXPECT_FALSE(await(storage.readAllowSelfSigned()));
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(SecureStorageTest, FlagsAndNumbersCompareTheExactStoredText) {
    struct Case {
        QString key, text;
        std::function<bool()> check;
    };
    const std::vector<Case> cases = {
        {"tray_enabled", "", [&] { return await(storage.readTrayEnabled()); }},
        {"tray_enabled", "FALSE", [&] { return await(storage.readTrayEnabled()); }},
        {"tray_enabled", "false", [&] { return !await(storage.readTrayEnabled()); }},
        {"compact_view", "", [&] { return !await(storage.readCompactView()); }},
        {"compact_view", "TRUE", [&] { return !await(storage.readCompactView()); }},
        {"onboarding_done", " true", [&] { return !await(storage.readOnboardingDone()); }},
        {"auto_lock_minutes", "0", [&] { return !await(storage.readAutoLockMinutes()); }},
        {"auto_lock_minutes", "-3", [&] { return !await(storage.readAutoLockMinutes()); }},
        {"auto_lock_minutes", "soon", [&] { return !await(storage.readAutoLockMinutes()); }},
        {"auto_lock_minutes", "15", [&] { return await(storage.readAutoLockMinutes()) == 15; }},
        {"server_connect_timeout", "7", [&] { return await(storage.readConnectTimeout()) == 7; }},
        {"server_connect_timeout", "7.5", [&] { return !await(storage.readConnectTimeout()); }},
    };
    for (const auto& c : cases) {
        store->values = {{c.key, c.text}};
        EXPECT_TRUE(c.check()) << c.key.toStdString() << "=" << c.text.toStdString();
    }
}

TEST_F(SecureStorageTest, WritesStoreTheTableFormsAndClearingDeletesTheKey) {
    await(storage.writeAutoLockMinutes(std::nullopt));
    EXPECT_EQ(store->values.value("auto_lock_minutes"), "0");
    await(storage.writeTrayEnabled(false));
    EXPECT_EQ(store->values.value("tray_enabled"), "false");
    await(storage.setOnboardingDone());
    EXPECT_EQ(store->values.value("onboarding_done"), "true");
    await(storage.writeAppPath("rdp", "/usr/bin/xfreerdp"));
    EXPECT_EQ(store->values.value("app_path_rdp"), "/usr/bin/xfreerdp");
    await(storage.saveTokens("a", "r"));
    EXPECT_EQ(store->values.value("access_token"), "a");
    EXPECT_EQ(store->values.value("refresh_token"), "r");

    await(storage.writePinnedCertSha256(QStringLiteral("AB:CD")));
    await(storage.writePreferredLocale(QStringLiteral("de")));
    await(storage.writeActiveProfileId(QStringLiteral("p1")));
    await(storage.writePinnedCertSha256(QString()));
    await(storage.writePreferredLocale(std::nullopt));
    await(storage.writeActiveProfileId(std::nullopt));
    await(storage.deleteTokens());
    for (const char* k : {"server_pinned_cert_sha256", "preferred_locale", "vault_active_profile_id",
                          "access_token", "refresh_token"}) {
        EXPECT_FALSE(store->values.contains(k)) << k;
    }
}

TEST_F(SecureStorageTest, AFailingStoreGivesDefaultsOnReadsThrowsOnWritesAndLogsOneLineEach) {
    store->values = {{"tray_enabled", "false"}};
    store->failReads = true;
    store->failWrites = true;
    EXPECT_TRUE(await(storage.readTrayEnabled()));
    EXPECT_EQ(test::failureOf([&] { await(storage.writeVaultMode("server")); }).code,
              "secure_store_write_failed");
    EXPECT_EQ(test::failureOf([&] { await(storage.deleteSavedPassword()); }).code,
              "secure_store_write_failed");
    await(storage.guard().deleteAllSecureValues());
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log[0].startsWith("[SecureStorage] read(tray_enabled) failed: "));
    EXPECT_TRUE(log[1].startsWith("[SecureStorage] write(vault_mode) failed: "));
    EXPECT_TRUE(log[2].startsWith("[SecureStorage] delete(saved_password) failed: "));
    EXPECT_TRUE(log[3].startsWith("[SecureStorage] deleteAll() failed: "));
    EXPECT_FALSE(await(storage.checkAvailability()).available);
}

TEST_F(SecureStorageTest, TheStrictFormsTellAFailedReadFromAnAbsentValue) {
    EXPECT_EQ(await(storage.readDbEncryptionKeyOrFail()), std::nullopt);
    store->values = {{"standalone_salt", "00ff"}};
    EXPECT_EQ(await(storage.readStandaloneSaltOrFail()), "00ff");
    store->failReads = true;
    store->failWrites = true;
    EXPECT_THROW(await(storage.readDbEncryptionKeyOrFail()), AppError);
    EXPECT_THROW(await(storage.readStandaloneSaltOrFail()), AppError);
    EXPECT_THROW(await(storage.writeStandaloneSaltOrFail("11")), AppError);
    EXPECT_EQ(log.size(), 3); // each failure is logged too
}

TEST_F(SecureStorageTest, AFullOrReadOnlyDiskKeepsItsCodeAndASignOutEndsWhateverTheDiskSays) {
    store->values = {{"access_token", "a"}, {"refresh_token", "r"}};
    store->failWrites = true;
    for (const char* code : {"disk_full", "read_only_place"}) {
        store->writeFailure = QString::fromLatin1(code);
        EXPECT_EQ(test::failureOf([&] { await(storage.writeThemeMode("dark")); }).code, code);
        EXPECT_EQ(test::failureOf([&] { await(storage.writeServerUrls("https://a.example", "")); }).code,
                  code);
        EXPECT_EQ(test::failureOf([&] { await(storage.deleteTokens()); }).code, "");
    }
    EXPECT_EQ(store->values.value("access_token"), "a") << "nothing was deleted";
}

TEST(SecureStorageProviderTest, FailsWithoutTheStartUpOverride) {
    ProviderContainer container;
    try {
        container.read(SecureStorageProvider);
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.failure(), (Failure{"not_initialised", "Call initSecureStorage() before runApp()"}));
    }
    auto storage = std::make_shared<SecureStorage>(std::make_shared<test::MemorySecretStore>());
    ProviderContainer overridden({ProviderOverride::withValue(SecureStorageProvider, storage)});
    EXPECT_EQ(overridden.read(SecureStorageProvider), storage);
}
