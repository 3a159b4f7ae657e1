#include "kit/item_type.h"
#include "kit/item_type_chip.h"
#include "kit/organization_badge.h"
#include "kit_test_support.h"
#include "l10n/language_catalogue.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace kelvory {
namespace {

TEST(ItemTypeChips, FollowTheLanguageAndTheOrganisationsFirstCollection) {
    test::AppLanguage language;
    ItemTypeChip type;
    type.setType(CipherType::sshKey);
    OrganizationBadge badge;
    EXPECT_TRUE(badge.isHidden()); // until it is given an item of an organisation
    const QList<VaultCollection> collections{
        {"c1", "Other org", "org-b"}, {"c2", "Engineering", "org-a"}, {"c3", "Sales", "org-a"}};
    badge.setItem(QStringLiteral("org-a"), collections);
    EXPECT_FALSE(badge.isHidden());
    EXPECT_EQ(badge.text(), "Engineering");
    // The item's organisation has no collection in the vault: the generic name, in the
    // language shown, also after a change of language.
    badge.setItem(QStringLiteral("org-c"), collections);
    EXPECT_EQ(badge.text(), "Organization");
    EXPECT_EQ(type.text(), "SSH key");
    language.set("de");
    const AppLocalizationsDe de;
    EXPECT_EQ(badge.text(), de.organization());
    EXPECT_EQ(type.text(), de.sshKey());
    badge.setItem(std::nullopt, collections);
    EXPECT_TRUE(badge.isHidden());
}

TEST(ItemTypeColor, CardFallsBackToTheSecondaryColourWithoutATertiary) {
    ColorScheme scheme = appColorScheme(Brightness::light);
    EXPECT_EQ(itemTypeColor(CipherType::card, scheme), scheme.tertiary);
    scheme.tertiary = QColor();
    EXPECT_EQ(itemTypeColor(CipherType::card, scheme), scheme.secondary);
}

} // namespace
} // namespace kelvory
