/*
 * Drives the profiles notifier over an in-memory secret store and checks both its value and what
 * it writes. The profile list and the active id are stored under separate keys, so a test can
 * spoil one and leave the other alone. Every test starts with built(), which waits for the stored
 * state to load, and a second call over the same store stands for a restart of the app.
 */
#include "session/vault/vault_profiles_notifier.h"

#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/memory_secret_store.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

class VaultProfilesNotifierTest : public ::testing::Test {
protected:
    // Tests keep hold of the store below SecureStorage, to plant values before a load and to
    // inspect what was written after an operation.
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);

    std::unique_ptr<VaultProfilesNotifier> built() {
        auto n = std::make_unique<VaultProfilesNotifier>(storage);
        // The value is ready only once build has finished, so it is awaited before the notifier is
        // handed out.
        test::await(n->build());
        return n;
    }
};

} // namespace

TEST_F(VaultProfilesNotifierTest, StartsEmptyAndStoresAddedProfilesInCreationOrder) {
    auto n = built();
    ASSERT_TRUE(n->value());
    EXPECT_TRUE(n->value()->profiles.isEmpty());
    EXPECT_FALSE(n->value()->activeProfileId);

    const VaultProfile work = test::await(n->addProfile("  Work ", 1, 2, {"f1"}, true, false));
    EXPECT_EQ(work.name, "Work");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(work.id).hasMatch()) << work.id.toStdString();
    test::await(n->addProfile("Home", 3, 4, {}, false, true));
    EXPECT_FALSE(n->activeProfile()); // a new profile is not made active

    const auto stored =
        nlohmann::ordered_json::parse(store->values.value("vault_profiles_json").toStdString());
    // The list is the only entry in this JSON, because the active id has its own key in the store.
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored["profiles"].size(), 2u);
    EXPECT_EQ(stored["profiles"][0]["name"], "Work");
    EXPECT_EQ(stored["profiles"][1]["name"], "Home");
    EXPECT_EQ(built()->value()->profiles.size(), 2); // survives a restart
}

TEST_F(VaultProfilesNotifierTest, SelectingDeletingAndAStaleStoredId) {
    auto n = built();
    const auto a = test::await(n->addProfile("A", 0, 0, {}, true, true));
    const auto b = test::await(n->addProfile("B", 0, 0, {}, true, true));
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> changes;
    QObject::connect(n.get(), &VaultProfilesNotifier::activeProfileChanged,
                     [&](const auto& prev, const auto& next) {
                         // Only the ids are copied out, with nullopt standing for no active
                         // profile.
                         changes.emplace_back(prev ? std::optional(prev->id) : std::nullopt,
                                              next ? std::optional(next->id) : std::nullopt);
                     });

    test::await(n->selectProfile(a.id));
    EXPECT_EQ(store->values.value("vault_active_profile_id"), a.id);
    // The write counter shows a skipped write, which the stored value alone could not, as it would
    // be the same either way.
    const int writes = store->writes;
    test::await(n->selectProfile(a.id)); // already active: nothing written
    EXPECT_EQ(store->writes, writes);

    // Editing the active profile re-filters; editing another one does not.
    VaultProfile edited = a;
    edited.includeOrgs = false;
    test::await(n->replaceProfile(edited));
    VaultProfile other = b;
    other.name = "B2";
    test::await(n->replaceProfile(other));
    // One change comes from selecting A and one from editing it. Selecting A again and editing B
    // add none.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].second, a.id);

    test::await(n->deleteProfile(b.id));
    // Deleting a profile that is not active leaves the selection alone.
    EXPECT_EQ(n->value()->activeProfileId, a.id);
    // Deleting the active profile clears the id in memory, removes its key from the store, and
    // reports a change from A to none.
    test::await(n->deleteProfile(a.id));
    EXPECT_FALSE(n->value()->activeProfileId);
    EXPECT_FALSE(store->values.contains("vault_active_profile_id"));
    EXPECT_EQ(changes.back(),
              (std::pair<std::optional<QString>, std::optional<QString>>{a.id, std::nullopt}));

    store->values.insert("vault_active_profile_id", "gone");
    auto restarted = built();
    EXPECT_FALSE(restarted->activeProfile());
    EXPECT_EQ(store->values.value("vault_active_profile_id"), "gone"); // left as it is
}

TEST_F(VaultProfilesNotifierTest, UnreadableStoredJsonLeavesNoValueAndTheNextAddReplacesIt) {
    // The broken text must be in place before built(), which is when it is read.
    store->values.insert("vault_profiles_json", "{not json");
    auto n = built();
    // A failed load ends in an error without a value, so it cannot be mistaken for an empty list.
    EXPECT_FALSE(n->value());
    EXPECT_TRUE(n->error());
    EXPECT_FALSE(n->activeProfile());
    test::await(n->addProfile("Fresh", 0, 0, {}, false, true));
    EXPECT_EQ(parseProfilesJson(store->values.value("vault_profiles_json")).size(), 1);
}

TEST_F(VaultProfilesNotifierTest, EditorSaveRefusesABlankNameAndSavesATrimmedOne) {
    auto n = built();
    // Named values: g++ 12 destroys a braced temporary handed to a coroutine twice.
    const ProfileEditorValues blank{.nameField = "   "};
    // The name is checked before anything is added, so the list stays empty and its key is never
    // written.
    EXPECT_EQ(test::appErrorOf([&] { test::await(saveProfileFromEditor(*n, blank)); }).code(),
              "profile_name_required");
    EXPECT_TRUE(n->value()->profiles.isEmpty());
    EXPECT_FALSE(store->values.contains("vault_profiles_json"));

    const ProfileEditorValues added{.nameField = " Work "};
    test::await(saveProfileFromEditor(*n, added));
    ASSERT_EQ(n->value()->profiles.size(), 1);
    EXPECT_EQ(n->value()->profiles[0].name, "Work");
    ProfileEditorValues renamed; // assigned: g++ 12 also double-destroys an optional made in a braced list
    // Setting edited turns the save into a replacement. Left unset, as above, it adds a new
    // profile.
    renamed.edited = n->value()->profiles[0];
    renamed.nameField = QStringLiteral("Home");
    test::await(saveProfileFromEditor(*n, renamed));
    ASSERT_EQ(n->value()->profiles.size(), 1);
    // The id stays the same through a rename, so a stored active id would still match.
    EXPECT_EQ(n->value()->profiles[0].id, renamed.edited->id);
    EXPECT_EQ(n->value()->profiles[0].name, "Home");
}
