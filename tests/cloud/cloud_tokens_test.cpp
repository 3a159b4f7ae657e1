/*
 * Checks the stored form of cloud tokens, the rules for expiry, naming and configuration, and then
 * the token store with the connection status built on it. The first group calls free functions
 * with fixed dates and needs no fixture. The second group runs on CloudTest: it puts raw entries
 * into the secret store or makes that store fail, and looks at what the token store, the clients
 * and the status make of it.
 */
#include "exchange/cloud/cloud_connection_status.h"
#include "tests/cloud/cloud_fixture.h"

namespace kelvory::test {
namespace {

using Kind = CloudProviderType;

TEST(CloudTokenFormTest, TheStoredFormKeepsItsKeyOrderAndWritesTheExpiryInUtc) {
    // The 250 milliseconds are there so that the text has to carry the fraction as well.
    const CloudToken token{"a", "r", DateTime::utcFromFields(2025, 3, 5, 9, 7, 0, 250)};
    EXPECT_EQ(cloudTokenJson(token),
              QStringLiteral(
                  R"({"access_token":"a","refresh_token":"r","expires_at":"2025-03-05T09:07:00.250Z"})"));
    const auto back = parseCloudToken(cloudTokenJson(token));
    ASSERT_TRUE(back);
    // Compared as moments, so the zone in which the parsed date is held does not matter.
    EXPECT_TRUE(back->expiresAt.isAtSameMomentAs(token.expiresAt));
    EXPECT_EQ(back->accessToken, "a");
    EXPECT_EQ(back->refreshToken, "r");
}

TEST(CloudTokenFormTest, AnExpiryWithoutZoneReadsAsLocalTime) {
    // The text has neither Z nor an offset, so 09:07 is taken on the machine's own clock.
    const auto token =
        parseCloudToken(R"({"access_token":"a","refresh_token":"r","expires_at":"2025-03-05T09:07:00.000"})");
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->expiresAt.isAtSameMomentAs(DateTime::localFromFields(2025, 3, 5, 9, 7)));
}

TEST(CloudTokenFormTest, ATokenIsRefreshedWithinAMinuteOfItsExpiry) {
    const DateTime now = DateTime::localFromFields(2025, 3, 5, 9, 0);
    // Builds a token that runs out the given number of seconds after now; a negative number puts
    // the expiry in the past.
    const auto at = [&](int seconds) { return CloudToken{"a", "r", now.addMicros(seconds * 1'000'000LL)}; };
    EXPECT_FALSE(isCloudTokenExpired(at(61), now));
    // The margin is strict: with exactly 60 seconds left the token still counts as valid, with 59
    // it does not.
    EXPECT_FALSE(isCloudTokenExpired(at(60), now));
    EXPECT_TRUE(isCloudTokenExpired(at(59), now));
    EXPECT_TRUE(isCloudTokenExpired(at(-1), now));
}

TEST(CloudTokenFormTest, BackupNamesCarryTheLocalMinute) {
    // Seconds are cut off, not rounded: 09:07:59 still gives 09-07.
    EXPECT_EQ(cloudBackupFileName(DateTime::localFromFields(2025, 3, 5, 9, 7, 59)),
              QStringLiteral("kelvory_backup_2025-03-05_09-07.db"));
    // Month, day, hour and minute take two digits, but the year is written without padding, so 987
    // stays three digits long.
    EXPECT_EQ(cloudBackupFileName(DateTime::localFromFields(987, 12, 31, 23, 0)),
              QStringLiteral("kelvory_backup_987-12-31_23-00.db"));
}

TEST(CloudTokenFormTest, OnlyAnIdentifierThatBeginsWithThePlaceholderLeavesAProviderUnconfigured) {
    CloudServiceSettings s;
    s.dropboxAppKey = "YOUR_DROPBOX_APP_KEY";
    // The placeholder text inside or at the end of an identifier does no harm; its position at the
    // start is what counts.
    s.googleClientId = "abcYOUR_";
    // An empty identifier leaves the provider unconfigured too, although it does not begin with
    // the placeholder.
    s.microsoftClientId = "";
    EXPECT_FALSE(isCloudProviderConfigured(Kind::dropbox, s));
    EXPECT_TRUE(isCloudProviderConfigured(Kind::googleDrive, s));
    EXPECT_FALSE(isCloudProviderConfigured(Kind::oneDrive, s));
    // MEGA and iCloud count as configured without any identifier being set here.
    EXPECT_TRUE(isCloudProviderConfigured(Kind::mega, s));
    EXPECT_TRUE(isCloudProviderConfigured(Kind::iCloud, s));
    // This build's defaults are the placeholders.
    const CloudServiceSettings defaults;
    EXPECT_FALSE(isCloudProviderConfigured(Kind::dropbox, defaults));
    EXPECT_FALSE(isCloudProviderConfigured(Kind::googleDrive, defaults));
    EXPECT_FALSE(isCloudProviderConfigured(Kind::oneDrive, defaults));
}

TEST(CloudTokenFormTest, KindsHaveTheirNamesKeysAndOrder) {
    QStringList all;
    // Joins the three texts of a kind into one line, so a single comparison covers names, keys and
    // order. The keys name the entries in the secret store, so changing one would leave sign-ins
    // already stored under the old key unfound.
    for (Kind kind : kCloudProviderTypes) {
        all << cloudProviderText(kind) + "|" + cloudProviderDisplayName(kind) + "|" +
                   cloudCredentialKey(kind);
    }
    EXPECT_EQ(all, (QStringList{"CloudProviderType.googleDrive|Google Drive|cloud_google",
                                "CloudProviderType.oneDrive|OneDrive|cloud_onedrive",
                                "CloudProviderType.dropbox|Dropbox|cloud_dropbox",
                                "CloudProviderType.mega|MEGA|cloud_mega",
                                "CloudProviderType.iCloud|iCloud Drive|cloud_icloud"}));
}

using CloudTokenStoreTest = CloudTest;

TEST_F(CloudTokenStoreTest, AnUnreadableEntryMeansNotConnectedWithoutAnyReport) {
    // Each entry fails at a different point: no fields, no JSON, an array in place of an object, a
    // missing expiry, a number as refresh token, and a date that does not parse.
    const char* entries[] = {"{}",
                             "not json",
                             "[]",
                             R"({"access_token":"a","refresh_token":"r"})",
                             R"({"access_token":"a","refresh_token":7,"expires_at":"2025-03-05T09:07:00Z"})",
                             R"({"access_token":"a","refresh_token":"r","expires_at":"yesterday"})"};
    auto& dropbox = *container->read(dropboxClientProvider);
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        // Written beneath the token store, which would otherwise produce the valid form; each
        // insert replaces the entry before it.
        store->values.insert("cloud_dropbox", QString::fromUtf8(entry));
        EXPECT_FALSE(await(tokens().readCloudToken(Kind::dropbox)));
        EXPECT_FALSE(await(dropbox.isConnected()));
        EXPECT_EQ(failureOf([&] { await(dropbox.listBackups()); }).code, "cloud_not_authenticated");
    }
    // The refusal comes before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CloudTokenStoreTest, TheMegaRecordNeedsAllThreeTexts) {
    // The master_key is missing, so the record counts as no session at all.
    store->values.insert("cloud_mega", R"({"email":"e","session_id":"s"})");
    EXPECT_FALSE(await(tokens().readMegaSession()));
    await(tokens().saveMegaSession({"e", "s", "k"}));
    EXPECT_EQ(store->values.value("cloud_mega"), R"({"email":"e","session_id":"s","master_key":"k"})");
    EXPECT_TRUE(await(container->read(megaClientProvider)->isConnected()));
}

TEST_F(CloudTokenStoreTest, AFailingSecretStoreReachesTheCallerAndTheStatus) {
    // A read that fails is not the same as an entry that cannot be parsed: it is passed on with
    // its own code instead of meaning not connected.
    store->failReads = true;
    EXPECT_EQ(failureOf([&] { await(tokens().readCloudToken(Kind::dropbox)); }).code,
              "secure_store_read_failed");
    auto status = container->read(cloudConnectionStatusProvider);
    // ready returns normally even though the reads fail; the failure is found in the state and not
    // thrown here.
    await(status->ready());
    const auto* failed = std::get_if<CloudStatusFailed>(&status->state());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure.code, "secure_store_read_failed");
    // Reads work again, so the next failure can come from the write alone.
    store->failReads = false;
    store->failWrites = true;
    EXPECT_EQ(failureOf([&] { storeToken(Kind::dropbox, "a", "r", clock->now()); }).code,
              "secure_store_unavailable");
}

TEST_F(CloudTokenStoreTest, TheStatusAsksEveryKindInOrder) {
    // The token expires at this very moment, yet OneDrive counts as connected below: the status
    // asks for a stored token, not a fresh one.
    storeToken(Kind::oneDrive, "a", "r", clock->now());
    await(tokens().saveMegaSession({"e", "s", "k"}));
    auto status = container->read(cloudConnectionStatusProvider);
    await(status->ready());
    const auto* map = std::get_if<CloudConnectionMap>(&status->state());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(*map, (CloudConnectionMap{{Kind::googleDrive, false},
                                        {Kind::oneDrive, true},
                                        {Kind::dropbox, false},
                                        {Kind::mega, true},
                                        {Kind::iCloud, false}}));
}

TEST_F(CloudTokenStoreTest, ICloudDriveRefusesEverythingOnThisPlatform) {
    auto& icloud = *container->read(iCloudDriveClientProvider);
    EXPECT_FALSE(await(icloud.isConnected()));
    // Each call is awaited inside its lambda, so failureOf sees the failure whether it is thrown
    // at once or comes with the result.
    const std::function<void()> calls[] = {
        [&] { await(icloud.connect()); }, [&] { await(icloud.upload("x")); },
        [&] { await(icloud.listBackups()); }, [&] { await(icloud.download("x")); }};
    for (const auto& call : calls) {
        const Failure f = failureOf(call);
        EXPECT_EQ(f.code, "cloud_unsupported");
        EXPECT_EQ(f.detail, "iCloud Drive is only available on iOS and macOS");
    }
    // The refused connect left no entry behind.
    EXPECT_FALSE(stored(Kind::iCloud));
}

} // namespace
} // namespace kelvory::test
