/*
 * Checks the figures computed from a vault's state and the percentages and sizes shown for them.
 * Counts come from two sources: the summaries, which exist for every entry, and the decrypted
 * items, which may cover only some of them. Small hand-made vaults pin the rules on trash, limits,
 * ties and top lists. Generated vaults are then sent as JSON to a separate Python reference, and
 * every figure is compared with its answer. All ages are measured from one fixed present time, so
 * results do not depend on the day of the run.
 */
#include "tools/vault_statistics.h"

#include "session/vault/vault_state.h"
#include "tools/vault_statistics_notifier.h"

#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kelvory;

namespace {

const DateTime kStatisticsNow = DateTime::utcFromFields(2026, 6, 1, 12);
// A day in microseconds, the unit addMicros takes. The LL keeps the product, 86,400,000,000, from
// overflowing a 32-bit int.
constexpr std::int64_t kDay = 24LL * 3600 * 1000 * 1000;

VaultItemSummary entry(const QString& id, CipherType type, int daysAgo) {
    VaultItemSummary e;
    e.id = id;
    e.type = type;
    // The age is an exact number of days, so an entry made with 7 sits precisely on the 7-day
    // limit and not just beside it.
    e.revisionDate = kStatisticsNow.addMicros(-daysAgo * kDay);
    return e;
}

// Builds the decrypted counterpart of a summary under the same id. The deletion date is copied at
// this moment, so the summary must be complete before the call. Only a login gets a login part,
// which the tests rely on when they write through item.login.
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
    const VaultStatistics stats = computeVaultStatistics(s, kStatisticsNow);
    // Every member not named here keeps its default, so this one comparison also covers all counts
    // and lists.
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
    // The repeated tag is deliberate: it shows whether tags are counted per use or per entry.
    a.tags = {"work", "work", "home"};
    VaultItemSummary b = entry("b", CipherType::login, 45);
    b.hasPassword = true;
    b.folderId = QStringLiteral("gone"); // names no folder of the state
    b.organizationId = QStringLiteral("org");
    b.collectionIds = {"c1"};
    b.tags = {"home"};
    VaultItemSummary c = entry("c", CipherType::card, 100);
    VaultItemSummary d = entry("d", CipherType::secureNote, 7); // exactly at the 7-day limit
    // The trashed entry has a favorite mark, a folder, a tag and a recent date, so a count that
    // forgot to skip the trash would come out too high.
    VaultItemSummary trashed = entry("t", CipherType::login, 1);
    trashed.deletedDate = kStatisticsNow;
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
    // The figures on TOTP, URIs, notes, fields and attachments can only see these items. Those on
    // passwords, usernames, folders and tags use the summaries and so include b and d.
    s.items = s.items.insert("a", ai).insert("c", ci).insert("t", ti); // b and d not decrypted yet
    s.decryptProgress = 0.5;

    const VaultStatistics st = computeVaultStatistics(s, kStatisticsNow);
    EXPECT_EQ(st.totalEntries, 4);
    EXPECT_EQ(st.trashCount, 1);
    EXPECT_EQ(st.favoriteCount, 1);
    EXPECT_EQ(st.countByType,
              (std::map<CipherType, qint64>{
                  {CipherType::login, 2}, {CipherType::card, 1}, {CipherType::secureNote, 1}}));
    // A known folder shows its name, and an unknown one its raw id. The empty folder f2 is left
    // out here but still counts in folderCount.
    EXPECT_EQ(st.topFolders, (QList<FolderCount>{{"Work", 1}, {"gone", 1}}));
    // Only c and d. An id that names no folder still counts as being in one, so b is not included.
    EXPECT_EQ(st.withoutFolderCount, 2);
    EXPECT_EQ(st.folderCount, 2);
    // Organizations and collections are counted once each: a and b share "org", and c1 appears in
    // both.
    EXPECT_EQ(st.organizationCount, 1);
    EXPECT_EQ(st.collectionCount, 2);
    EXPECT_EQ(st.loginCount, 2);
    EXPECT_EQ(st.loginsWithPassword, 2);
    EXPECT_EQ(st.loginsWithUsername, 1);
    EXPECT_EQ(st.loginsWithTotp, 1);
    EXPECT_EQ(st.loginsWithUris, 1);
    // Only a counts: the note of c is blank and t is in the trash.
    EXPECT_EQ(st.itemsWithNotes, 1);
    EXPECT_EQ(st.itemsWithCustomFields, 1);
    EXPECT_EQ(st.itemsWithAttachments, 1);
    EXPECT_EQ(st.attachmentCount, 2);
    // 100 + 23 from a, without the 1000 bytes of the trashed item.
    EXPECT_EQ(st.attachmentBytes, 123);
    EXPECT_EQ(st.updatedLast7Days, 1);  // a; d sits exactly on the limit
    EXPECT_EQ(st.updatedLast30Days, 2); // a, d
    EXPECT_EQ(st.updatedLast90Days, 3); // a, d, b
    // Each use counts, so the two "work" tags of a give 2, the same as "home" from a and b. On
    // this tie "work", which is met first, comes first.
    EXPECT_EQ(st.topTags, (QList<TagCount>{{"work", 2}, {"home", 2}}));
    EXPECT_EQ(st.tagCount, 2);
    EXPECT_EQ(st.decryptionProgress, 0.5);
}

TEST(VaultStatistics, TopListsKeepTheTenLargest) {
    VaultLoadedState s;
    for (int f = 0; f < 12; ++f) {
        // Folder f gets f + 1 entries, so the sizes run from 1 to 12 without ties. The ten largest
        // are 12 down to 3, which drops folders 0 and 1, while tagCount and folderCount below
        // still report all 12.
        for (int i = 0; i <= f; ++i) {
            VaultItemSummary e = entry(QStringLiteral("e%1_%2").arg(f).arg(i), CipherType::login, 1);
            e.folderId = QStringLiteral("f%1").arg(f);
            e.tags = {QStringLiteral("t%1").arg(f)};
            s.entries.push_back(e);
        }
        s.folders.push_back({QStringLiteral("f%1").arg(f), QStringLiteral("Folder %1").arg(f)});
    }
    const VaultStatistics st = computeVaultStatistics(s, kStatisticsNow);
    ASSERT_EQ(st.topFolders.size(), 10);
    EXPECT_EQ(st.topFolders.front(), (FolderCount{"Folder 11", 12}));
    EXPECT_EQ(st.topFolders.back(), (FolderCount{"Folder 2", 3}));
    ASSERT_EQ(st.topTags.size(), 10);
    EXPECT_EQ(st.topTags.front(), (TagCount{"t11", 12}));
    EXPECT_EQ(st.tagCount, 12);
    EXPECT_EQ(st.folderCount, 12);
}

TEST(VaultStatistics, CountsAndThePagesFiguresAgreeWithAnIndependentReferenceOnGeneratedVaults) {
    // The fixed seed lets a failing run number be reproduced. Every draw moves the one shared
    // sequence on, so adding or removing a pick call changes all the data after it.
    std::mt19937 random(20260602);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Login is listed twice to make it twice as likely, as many of the figures concern logins
    // only.
    const CipherType types[] = {CipherType::login, CipherType::login,    CipherType::secureNote,
                                CipherType::card,  CipherType::identity, CipherType::sshKey};
    // These names are the keys shared with the reference, both in the data sent and in countByType
    // and typePercents of its answer.
    const auto typeName = [](CipherType t) {
        switch (t) {
        case CipherType::login:
            return "login";
        case CipherType::secureNote:
            return "note";
        case CipherType::card:
            return "card";
        case CipherType::identity:
            return "identity";
        default:
            return "ssh";
        }
    };
    for (int run = 0; run < 25; ++run) {
        VaultLoadedState s;
        nlohmann::json entries = nlohmann::json::array();
        nlohmann::json items = nlohmann::json::array();
        nlohmann::json folders = nlohmann::json::array();
        for (int f = 0; f < pick(14); ++f) {
            s.folders.push_back({QStringLiteral("f%1").arg(f), QStringLiteral("Folder %1").arg(f)});
            folders.push_back(
                {{"id", s.folders.back().id.toStdString()}, {"name", s.folders.back().name.toStdString()}});
        }
        const int n = pick(60);
        for (int i = 0; i < n; ++i) {
            VaultItemSummary e = entry(QString::number(i), types[pick(6)], pick(120));
            // About a third of the entries stay on an exact day, which hits the 7, 30 and 90 day
            // limits themselves. The others become up to 999 s newer, so one made 7 days ago then
            // falls inside the limit.
            e.revisionDate = e.revisionDate.addMicros(pick(3) == 0 ? 0 : pick(1000) * 1000000LL);
            e.favorite = pick(3) == 0;
            e.hasPassword = pick(2) == 0;
            e.hasUsername = pick(2) == 0;
            // Folder ids go up to f15, but at most 13 folders are made, so f13 to f15 never exist.
            if (pick(3) != 0) {
                e.folderId = QStringLiteral("f%1").arg(pick(16)); // some name no folder of the state
            }
            if (pick(4) == 0) {
                e.organizationId = QStringLiteral("org%1").arg(pick(3));
            }
            for (int c = pick(3); c > 0; --c) {
                e.collectionIds.push_back(QStringLiteral("c%1").arg(pick(5)));
            }
            // Tags are drawn with repetition, as are the collections above, so one entry can hold
            // the same one twice.
            for (int t = pick(4); t > 0; --t) {
                e.tags.push_back(QStringLiteral("tag%1").arg(pick(14)));
            }
            // This has to come before the JSON and itemOf below, since both take over the deletion
            // date.
            if (pick(6) == 0) {
                e.deletedDate = kStatisticsNow;
            }
            s.entries.push_back(e);
            nlohmann::json collections = nlohmann::json::array();
            for (const QString& c : e.collectionIds) {
                collections.push_back(c.toStdString());
            }
            nlohmann::json tags = nlohmann::json::array();
            for (const QString& t : e.tags) {
                tags.push_back(t.toStdString());
            }
            const auto opt = [](const std::optional<QString>& v) {
                return v ? nlohmann::json(v->toStdString()) : nlohmann::json();
            };
            entries.push_back({{"type", typeName(e.type)},
                               {"favorite", e.favorite},
                               {"folder", opt(e.folderId)},
                               {"org", opt(e.organizationId)},
                               {"collections", collections},
                               {"tags", tags},
                               {"hasPassword", e.hasPassword},
                               {"hasUsername", e.hasUsername},
                               {"revised", e.revisionDate.microsSinceEpoch()},
                               {"deleted", e.deletedDate.has_value()}});
            // The entry is already in the state and in the JSON, so only its item is missing on
            // both sides.
            if (pick(3) == 0) {
                continue; // not decrypted yet
            }
            VaultItem item = itemOf(e);
            // With the draw of 3, which sets nothing, there are four cases: absent, present but
            // empty, blanks only, and real text. Notes and TOTP both use them.
            const QString blanks[] = {QString(), QStringLiteral("   "), QStringLiteral("text")};
            if (const int k = pick(4); k < 3) {
                item.notes = blanks[k];
            }
            for (int f = pick(3); f > 0; --f) {
                item.fields.push_back(CustomField{});
            }
            nlohmann::json sizes = nlohmann::json::array();
            for (int a = pick(3); a > 0; --a) {
                // The value is widened to 64 bits before the shift, as a 32-bit number moved by up
                // to 11 places needs up to 43 bits. The varying shift spreads the sizes over
                // several units.
                const qint64 size = static_cast<qint64>(random()) << pick(12);
                item.attachments.push_back(ItemAttachment{.size = size});
                sizes.push_back(size);
            }
            // A copy is kept outside the item so that the JSON can say null both for an entry that
            // is no login and for a login without TOTP.
            std::optional<QString> totp;
            if (item.login) {
                if (const int k = pick(4); k < 3) {
                    totp = blanks[k];
                    item.login->totp = totp;
                }
                if (pick(2) == 0) {
                    item.login->uris = {"https://a.example"};
                }
            }
            s.items = s.items.insert(item.id, item);
            items.push_back(
                {{"type", typeName(item.type)},
                 {"notes", item.notes ? nlohmann::json(item.notes->toStdString()) : nlohmann::json()},
                 {"fields", item.fields.size()},
                 {"attachments", sizes},
                 {"totp", totp ? nlohmann::json(totp->toStdString()) : nlohmann::json()},
                 {"uris", item.login ? item.login->uris.size() : 0},
                 {"deleted", item.deletedDate.has_value()}});
        }
        // The first three runs fix progress values that test rounding, such as 0.426 for 43 % and
        // 0.005 for half a percent. The others draw thousandths from 0 to 1, both ends included.
        s.decryptProgress = run == 0 ? 0.426 : run == 1 ? 0.999 : run == 2 ? 0.005 : pick(1001) / 1000.0;

        const VaultStatistics st = computeVaultStatistics(s, kStatisticsNow);
        // The reference gets the raw vault and none of the computed figures, so it has to reach
        // each of them by its own route.
        const nlohmann::json x = test::runPeer(QStringLiteral("statistics_reference.py"), {},
                                               {{"now", kStatisticsNow.microsSinceEpoch()},
                                                {"entries", entries},
                                                {"items", items},
                                                {"folders", folders},
                                                {"progress", s.decryptProgress}});
        const std::pair<const char*, qint64> counts[] = {
            {"totalEntries", st.totalEntries},
            {"trashCount", st.trashCount},
            {"favoriteCount", st.favoriteCount},
            {"withoutFolderCount", st.withoutFolderCount},
            {"folderCount", st.folderCount},
            {"organizationCount", st.organizationCount},
            {"collectionCount", st.collectionCount},
            {"loginCount", st.loginCount},
            {"loginsWithPassword", st.loginsWithPassword},
            {"loginsWithUsername", st.loginsWithUsername},
            {"loginsWithTotp", st.loginsWithTotp},
            {"loginsWithUris", st.loginsWithUris},
            {"itemsWithNotes", st.itemsWithNotes},
            {"itemsWithCustomFields", st.itemsWithCustomFields},
            {"itemsWithAttachments", st.itemsWithAttachments},
            {"attachmentCount", st.attachmentCount},
            {"attachmentBytes", st.attachmentBytes},
            {"updatedLast7Days", st.updatedLast7Days},
            {"updatedLast30Days", st.updatedLast30Days},
            {"updatedLast90Days", st.updatedLast90Days},
            {"tagCount", st.tagCount},
        };
        for (const auto& [key, value] : counts) {
            EXPECT_EQ(value, x[key].get<qint64>()) << run << " " << key;
        }
        for (const auto& [type, count] : st.countByType) {
            EXPECT_EQ(count, x["countByType"][typeName(type)].get<qint64>()) << run;
        }
        // The loop above visits only the types found here. Equal sizes make sure the reference has
        // no further type.
        EXPECT_EQ(st.countByType.size(), x["countByType"].size()) << run;
        // The sizes must match before the lists are indexed together. Positions are compared too,
        // so both sides have to order equal counts alike.
        ASSERT_EQ(st.topFolders.size(), x["topFolders"].size()) << run;
        for (qsizetype i = 0; i < st.topFolders.size(); ++i) {
            EXPECT_EQ(st.topFolders[i].name.toStdString(), x["topFolders"][i][0].get<std::string>()) << run;
            EXPECT_EQ(st.topFolders[i].count, x["topFolders"][i][1].get<qint64>()) << run;
        }
        ASSERT_EQ(st.topTags.size(), x["topTags"].size()) << run;
        for (qsizetype i = 0; i < st.topTags.size(); ++i) {
            EXPECT_EQ(st.topTags[i].tag.toStdString(), x["topTags"][i][0].get<std::string>()) << run;
            EXPECT_EQ(st.topTags[i].count, x["topTags"][i][1].get<qint64>()) << run;
        }
        // The page's figures.
        const qint64 total = std::max<qint64>(st.totalEntries, 1);
        // A type without entries has no key in the map, and at() would throw for it.
        const auto type = [&](CipherType t) { return st.countByType.count(t) ? st.countByType.at(t) : 0; };
        EXPECT_EQ(sharePercent(type(CipherType::login), total), x["typePercents"]["login"].get<int>()) << run;
        EXPECT_EQ(sharePercent(type(CipherType::secureNote), total), x["typePercents"]["note"].get<int>())
            << run;
        EXPECT_EQ(sharePercent(type(CipherType::card), total), x["typePercents"]["card"].get<int>()) << run;
        EXPECT_EQ(sharePercent(type(CipherType::identity), total), x["typePercents"]["identity"].get<int>())
            << run;
        // The order must match the reference's coveragePercents array. The first four are shares
        // of the logins, the last two of all active entries, so entries not yet decrypted lower
        // those two.
        const int coverage[] = {sharePercent(st.loginsWithPassword, st.loginCount),
                                sharePercent(st.loginsWithUsername, st.loginCount),
                                sharePercent(st.loginsWithTotp, st.loginCount),
                                sharePercent(st.loginsWithUris, st.loginCount),
                                sharePercent(st.itemsWithNotes, st.totalEntries),
                                sharePercent(st.itemsWithCustomFields, st.totalEntries)};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(coverage[i], x["coveragePercents"][i].get<int>()) << run << " " << i;
        }
        EXPECT_EQ(decryptionPercent(st.decryptionProgress), x["decryptionPercent"].get<int>()) << run;
        EXPECT_EQ(formatFileSize(st.attachmentBytes).toStdString(), x["storage"].get<std::string>()) << run;
    }
}

TEST(VaultStatistics, FileSizesAndPercentages) {
    // Below 1024 the bytes are shown whole, above that with one decimal: 1536 / 1024 = 1.5. A
    // negative size reads as 0 B. GB is the largest unit, so 1024 GB does not move on to another.
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {1099511627776, "1024.0 GB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(formatFileSize(bytes), text) << bytes;
    }
    EXPECT_EQ(sharePercent(3, 4), 75);
    EXPECT_EQ(sharePercent(1, 8), 13); // 12.5 goes up
    // A share of nothing is 0, which spares callers a check for an empty vault or one without
    // logins.
    EXPECT_EQ(sharePercent(0, 0), 0);
    EXPECT_EQ(decryptionPercent(0.426), 43);
    EXPECT_EQ(decryptionPercent(0.999), 100);
    // NaN has no meaningful integer value, so it must be caught before the conversion. Progress
    // above 1 is held at 100.
    EXPECT_EQ(decryptionPercent(std::nan("")), 0);
    EXPECT_EQ(decryptionPercent(1.7), 100);
}
