/*
 * Checks how vault profiles become stored JSON text, how that text is read back, and how the
 * active profile is found. Reading fills in missing options and takes empty text or a null list as
 * no profiles, but throws AppError for values of the wrong kind. The lookup works on a plain state
 * value and needs no storage.
 */
#include "session/vault/vault_profile.h"

#include "platform/app_error.h"

#include <gtest/gtest.h>

using namespace kelvory;

TEST(VaultProfileJson, WritesTheStoredFormAndReadsItBack) {
    // The folder ids go in as f2, f1 and are written as f1, f2. The colour 0xff2196f3 is
    // 4280391411, too large for a signed 32-bit number.
    VaultProfile p{"0123456789abcdef", "Work", 0xe8f9, 0xff2196f3, {"f2", "f1"}, true, false};
    const QString text = profilesToJson({p, VaultProfile{"fedcba9876543210", "Home", 1, 2, {}, false, true}});
    EXPECT_EQ(
        text,
        R"({"profiles":[{"id":"0123456789abcdef","name":"Work","iconCodePoint":59641,"colorValue":4280391411,"folderIds":["f1","f2"],"includeNoFolder":true,"includeOrgs":false},{"id":"fedcba9876543210","name":"Home","iconCodePoint":1,"colorValue":2,"folderIds":[],"includeNoFolder":false,"includeOrgs":true}]})");
    const auto back = parseProfilesJson(text);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0], p);
}

TEST(VaultProfileJson, ReadsDefaultsAndRefusesWrongKinds) {
    const auto read =
        parseProfilesJson(R"({"profiles":[{"id":"a","name":"n","iconCodePoint":1.9,"colorValue":2}]})");
    ASSERT_EQ(read.size(), 1);
    EXPECT_FALSE(read[0].includeNoFolder);
    EXPECT_TRUE(read[0].includeOrgs);
    // A fraction is cut off and not rounded, so 1.9 gives 1.
    EXPECT_EQ(read[0].iconCodePoint, 1);
    EXPECT_TRUE(read[0].folderIds.isEmpty());
    EXPECT_TRUE(parseProfilesJson("").isEmpty());
    EXPECT_TRUE(parseProfilesJson(R"({"profiles":null})").isEmpty());
    for (const char* bad :
         {"not json", "[]", R"({"profiles":{}})", R"({"profiles":[1]})",
          R"({"profiles":[{"id":1,"name":"n","iconCodePoint":1,"colorValue":2}]})",
          R"({"profiles":[{"id":"a","name":"n","iconCodePoint":"1","colorValue":2}]})",
          R"({"profiles":[{"id":"a","name":"n","iconCodePoint":1,"colorValue":2,"includeOrgs":"yes"}]})"}) {
        EXPECT_THROW(parseProfilesJson(QString::fromUtf8(bad)), AppError) << bad;
    }
}

TEST(VaultProfiles, FindsTheActiveProfileOnlyWhenItsIdNamesOne) {
    VaultProfiles state{{VaultProfile{"a", "A"}, VaultProfile{"b", "B"}}, QStringLiteral("b")};
    EXPECT_EQ(findActiveProfile(state)->name, "B");
    state.activeProfileId = "gone";
    // An id without a matching profile gives the same result as no id at all.
    EXPECT_FALSE(findActiveProfile(state));
    state.activeProfileId.reset();
    EXPECT_FALSE(findActiveProfile(state));
}
