#include "tools/vault_statistics.h"

#include "session/vault/vault_state.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

const DateTime kNow = DateTime::utcFromFields(2026, 6, 1, 12);
constexpr std::int64_t kDay = 24LL * 3600 * 1000 * 1000;

VaultItemSummary entry(const QString& id, CipherType type, int daysAgo) {
    VaultItemSummary e;
    e.id = id;
    e.type = type;
    e.revisionDate = kNow.addMicros(-daysAgo * kDay);
    return e;
}

VaultItem itemOf(const VaultItemSummary& e) {
    VaultItem item;
    item.id = e.id;
    item.type = e.type;
    item.deletedDate = e.deletedDate;
    if (e.type == CipherType::login) {
        item.login = ItemLogin{};
    }
    return item;
}

} // namespace

TEST(VaultStatistics, AnEmptyVaultGivesZerosAndTheStatesProgress) {
    VaultLoadedState s;
    s.decryptProgress = 0.25;
    const VaultStatistics stats = computeVaultStatistics(s, kNow);
    EXPECT_EQ(stats, (VaultStatistics{.decryptionProgress = 0.25}));
}

TEST(VaultStatistics, SummaryCountsCoverEveryActiveEntryAndDecryptedCountsOnlyDecryptedItems) {
    VaultLoadedState s;
    VaultItemSummary a = entry("a", CipherType::login, 6);
    a.favorite = true;
    a.hasPassword = true;
    a.hasUsername = true;
    a.folderId = QStringLiteral("f1");
    a.organizationId = QStringLiteral("org");
    a.collectionIds = {"c1", "c2"};
    a.tags = {"work", "work", "home"};
    VaultItemSummary b = entry("b", CipherType::login, 45);
    b.hasPassword = true;
    b.folderId = QStringLiteral("gone"); // names no folder of the state
    b.organizationId = QStringLiteral("org");
    b.collectionIds = {"c1"};
    b.tags = {"home"};
    VaultItemSummary c = entry("c", CipherType::card, 100);
    VaultItemSummary d = entry("d", CipherType::secureNote, 7); // exactly at the 7-day limit
    VaultItemSummary trashed = entry("t", CipherType::login, 1);
    trashed.deletedDate = kNow;
    trashed.favorite = true;
    trashed.folderId = QStringLiteral("f1");
    trashed.tags = {"work"};
    s.entries = {a, b, c, d, trashed};
    s.folders = {{"f1", "Work"}, {"f2", "Empty"}};

    VaultItem ai = itemOf(a);
    ai.login->totp = QStringLiteral("JBSWY3DPEHPK3PXP");
    ai.login->uris = {"https://example.org"};
    ai.notes = QStringLiteral("note");
    ai.fields = {CustomField{}};
    ai.attachments = {ItemAttachment{.size = 100}, ItemAttachment{.size = 23}};
    VaultItem ci = itemOf(c);
    ci.notes = QStringLiteral("   "); // blanks only
    VaultItem ti = itemOf(trashed);
    ti.notes = QStringLiteral("trashed note");
    ti.attachments = {ItemAttachment{.size = 1000}};
    s.items = s.items.insert("a", ai).insert("c", ci).insert("t", ti); // b and d not decrypted yet
    s.decryptProgress = 0.5;

    const VaultStatistics st = computeVaultStatistics(s, kNow);
    EXPECT_EQ(st.totalEntries, 4);
    EXPECT_EQ(st.trashCount, 1);
    EXPECT_EQ(st.favoriteCount, 1);
    EXPECT_EQ(st.countByType,
              (std::map<CipherType, qint64>{
                  {CipherType::login, 2}, {CipherType::card, 1}, {CipherType::secureNote, 1}}));
    EXPECT_EQ(st.topFolders, (QList<FolderCount>{{"Work", 1}, {"gone", 1}}));
    EXPECT_EQ(st.withoutFolderCount, 2);
    EXPECT_EQ(st.folderCount, 2);
    EXPECT_EQ(st.organizationCount, 1);
    EXPECT_EQ(st.collectionCount, 2);
    EXPECT_EQ(st.loginCount, 2);
    EXPECT_EQ(st.loginsWithPassword, 2);
    EXPECT_EQ(st.loginsWithUsername, 1);
    EXPECT_EQ(st.loginsWithTotp, 1);
    EXPECT_EQ(st.loginsWithUris, 1);
    EXPECT_EQ(st.itemsWithNotes, 1);
    EXPECT_EQ(st.itemsWithCustomFields, 1);
    EXPECT_EQ(st.itemsWithAttachments, 1);
    EXPECT_EQ(st.attachmentCount, 2);
    EXPECT_EQ(st.attachmentBytes, 123);
    EXPECT_EQ(st.updatedLast7Days, 1);  // a; d sits exactly on the limit
    EXPECT_EQ(st.updatedLast30Days, 2); // a, d
    EXPECT_EQ(st.updatedLast90Days, 3); // a, d, b
    EXPECT_EQ(st.topTags, (QList<TagCount>{{"work", 2}, {"home", 2}}));
    EXPECT_EQ(st.tagCount, 2);
    EXPECT_EQ(st.decryptionProgress, 0.5);
}

TEST(VaultStatistics, TopListsKeepTheTenLargest) {
    VaultLoadedState s;
    for (int f = 0; f < 12; ++f) {
        for (int i = 0; i <= f; ++i) {
            VaultItemSummary e = entry(QStringLiteral("e%1_%2").arg(f).arg(i), CipherType::login, 1);
            e.folderId = QStringLiteral("f%1").arg(f);
            e.tags = {QStringLiteral("t%1").arg(f)};
            s.entries.push_back(e);
        }
        s.folders.push_back({QStringLiteral("f%1").arg(f), QStringLiteral("Folder %1").arg(f)});
    }
    const VaultStatistics st = computeVaultStatistics(s, kNow);
    ASSERT_EQ(st.topFolders.size(), 10);
    EXPECT_EQ(st.topFolders.front(), (FolderCount{"Folder 11", 12}));
    EXPECT_EQ(st.topFolders.back(), (FolderCount{"Folder 2", 3}));
    ASSERT_EQ(st.topTags.size(), 10);
    EXPECT_EQ(st.topTags.front(), (TagCount{"t11", 12}));
    EXPECT_EQ(st.tagCount, 12);
    EXPECT_EQ(st.folderCount, 12);
}
