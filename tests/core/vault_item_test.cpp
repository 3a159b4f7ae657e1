/*
 * Checks the plain value functions around vault items: number mapping, summaries, copying with
 * changes, name ordering and id matching. Nothing here touches storage or keys. The copy functions
 * take a set of changes in which a field left out means "keep", while a clearable field given as
 * absent means "clear"; much of the code below pins down that difference. Copies must also share
 * no state with their source.
 */
#include "core/vault_item.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvory;

namespace {
// Fills the optional fields the copy tests look at, so a value that gets lost or wrongly cleared
// shows up.
VaultItem sampleItem() {
    VaultItem item = VaultItem::createNew(CipherType::login, DateTime::utcFromFields(2025, 2, 3, 4, 5, 6));
    item.id = "id-1";
    item.name = "Mail";
    item.folderId = "folder-1";
    item.notes = "notes";
    item.tags = {"a", "b"};
    item.deletedDate = DateTime::utcFromFields(2025, 3, 1);
    item.login = ItemLogin{"ada", "secret", std::nullopt, {"https://mail.example"}, std::nullopt};
    return item;
}
} // namespace

TEST(CipherTypeNumbers, ServerNumbersOutsideTheTableReadAsLogin) {
    EXPECT_EQ(cipherTypeFromServer(1), CipherType::login);
    EXPECT_EQ(cipherTypeFromServer(2), CipherType::secureNote);
    EXPECT_EQ(cipherTypeFromServer(5), CipherType::sshKey);
    // The known numbers run from 1 to 5, so these lie just below, just above and on the negative
    // side.
    for (int n : {0, 6, -1}) {
        EXPECT_EQ(cipherTypeFromServer(n), CipherType::login) << n;
    }
    // Server numbers start at 1 and local ones at 0, so the same card is 3 there and 2 here.
    EXPECT_EQ(cipherTypeServerNumber(CipherType::card), 3);
    EXPECT_EQ(cipherTypeLocalNumber(CipherType::card), 2);
    EXPECT_EQ(customFieldTypeFromServer(3), CustomFieldType::linked);
    // Zero, a number past "linked" and no number at all fall back to text.
    for (auto n : {std::optional<int>(0), std::optional<int>(4), std::optional<int>()}) {
        EXPECT_EQ(customFieldTypeFromServer(n), CustomFieldType::text);
    }
    EXPECT_EQ(toString(CipherType::secureNote), "CipherType.secureNote");
    EXPECT_EQ(toString(CustomFieldType::boolean), "CustomFieldType.boolean");
}

TEST(SummarizeItem, TakesTheFirstUriAndFlagsOnlyNonEmptyCredentials) {
    VaultItem item = sampleItem();
    VaultItemSummary s = summarizeItem(item);
    EXPECT_EQ(s.firstUri, "https://mail.example");
    EXPECT_TRUE(s.hasPassword);
    EXPECT_TRUE(s.hasUsername);
    EXPECT_EQ(s.tags, item.tags);
    EXPECT_EQ(s.deletedDate, item.deletedDate);

    struct Case {
        std::optional<ItemLogin> login;
    };
    // A missing login, one with nothing set and one with empty strings must look the same in a
    // summary: an empty password is no password.
    const Case noCredentials[] = {
        {std::nullopt},
        {ItemLogin{}},
        {ItemLogin{"", "", std::nullopt, {}, std::nullopt}},
    };
    for (const auto& c : noCredentials) {
        item.login = c.login;
        s = summarizeItem(item);
        EXPECT_FALSE(s.firstUri);
        EXPECT_FALSE(s.hasPassword);
        EXPECT_FALSE(s.hasUsername);
    }
}

TEST(CopyItemWith, KeepsWhatIsNotGivenAndClearsOnlyTheClearableFields) {
    const VaultItem item = sampleItem();
    const VaultItem same = copyItemWith(item);
    EXPECT_EQ(same.name, item.name);
    EXPECT_EQ(same.folderId, item.folderId);
    EXPECT_EQ(same.notes, item.notes);
    EXPECT_EQ(same.deletedDate, item.deletedDate);
    EXPECT_EQ(same.login->password, item.login->password);

    // Naming the field with an absent value clears it; leaving it out, as with the notes here,
    // keeps it.
    const VaultItem moved = copyItemWith(item, {.folderId = std::nullopt});
    EXPECT_FALSE(moved.folderId);
    EXPECT_EQ(moved.notes, item.notes);

    const VaultItem restored = copyItemWith(item, {.notes = std::nullopt, .deletedDate = std::nullopt});
    EXPECT_FALSE(restored.notes);
    EXPECT_FALSE(restored.deletedDate);
    EXPECT_EQ(restored.folderId, item.folderId);

    // An item always has a name, so an absent name cannot clear anything and reads as "keep".
    const VaultItem keptName =
        copyItemWith(item, {.name = std::nullopt, .folderId = "folder-2", .favorite = true});
    EXPECT_EQ(keptName.name, "Mail");
    EXPECT_EQ(keptName.folderId, "folder-2");
    EXPECT_TRUE(keptName.favorite);
    EXPECT_EQ(keptName.id, item.id);
    // Copying does not stamp a new revision date; a caller that needs one has to set it.
    EXPECT_EQ(keptName.revisionDate, item.revisionDate);
}

TEST(CopyItemWith, TheCopysCardIdentityAndKeyAreItsOwn) {
    VaultItem card = sampleItem();
    card.card = ItemCard{.number = "4111"};
    card.identity = std::optional<ItemIdentity>(ItemIdentity{.email = "a@example.org"});
    VaultItem copy = copyItemWith(card, {.sshKey = ItemSshKey{.publicKey = "ssh-ed25519 AAAA"}});
    // Changing the copy in place would show in the source if the two shared one card.
    copy.card->number = "5500";
    copy.identity = std::nullopt;
    EXPECT_EQ(card.card->number, "4111");
    EXPECT_EQ(card.identity->email, "a@example.org");
    EXPECT_FALSE(card.sshKey);
    EXPECT_EQ(copy.card->number, "5500");
    EXPECT_FALSE(copy.identity.has_value());
    EXPECT_EQ(copy.sshKey->publicKey, "ssh-ed25519 AAAA");
    // The member must still convert to a plain optional and offer value_or, as callers of an
    // optional expect.
    const std::optional<ItemCard> asOptional = copy.card;
    EXPECT_EQ(asOptional->number, "5500");
    EXPECT_EQ(copy.identity.value_or(ItemIdentity{.title = "none"}).title, "none");
    VaultItem assigned;
    assigned = copy;
    // Assignment has to copy as deeply as construction: resetting the card in one object leaves
    // the other's in place.
    copy.card.reset();
    EXPECT_EQ(assigned.card->number, "5500");
}

TEST(CopySummaryWith, RestoresFromTheTrashWithAnAbsentDate) {
    const VaultItemSummary s = summarizeItem(sampleItem());
    EXPECT_EQ(copySummaryWith(s).deletedDate, s.deletedDate);
    // The absent date takes the summary out of the trash, and the favourite flag changes in the
    // same call.
    const VaultItemSummary out = copySummaryWith(s, {.favorite = true, .deletedDate = std::nullopt});
    EXPECT_FALSE(out.deletedDate);
    EXPECT_TRUE(out.favorite);
}

TEST(CompareByName, OrdersByUtf16CodeUnitsCaseSensitively) {
    std::vector<VaultFolder> folders{{"1", "alpha"},
                                     {"2", "Work/Clients"},
                                     {"3", "Zeta"},
                                     {"4", "Work"},
                                     {"5", QString::fromUtf8("\xef\xbf\xbd")},
                                     {"6", QString::fromUtf8("\xf0\x9f\x94\x91")}};
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return compareByName(a, b) < 0; });
    QStringList ids;
    for (const auto& f : folders) {
        ids << f.id;
    }
    // U+1F511 is a surrogate pair starting 0xD83D, which sorts before U+FFFD in code units.
    EXPECT_EQ(ids, (QStringList{"4", "2", "3", "1", "6", "5"}));
    // The ids differ but do not break the tie, so sorting gives no fixed order to folders of equal
    // name.
    EXPECT_EQ(compareByName(VaultFolder{"a", "x"}, VaultFolder{"b", "x"}), 0);
}

TEST(MatchesId, ComparesIdsExactly) {
    // One predicate serves items, summaries and folders alike.
    const auto pred = matchesId("id-1");
    EXPECT_TRUE(pred(sampleItem()));
    EXPECT_TRUE(pred(summarizeItem(sampleItem())));
    EXPECT_FALSE(pred(VaultFolder{"ID-1", "x"}));
}
