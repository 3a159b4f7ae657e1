#include "session/vault/vault_state.h"
#include "session/vault/vault_state_changes.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

VaultItemSummary entry(const QString& id, const QString& name, std::optional<QString> folder = std::nullopt) {
    VaultItemSummary s;
    s.id = id;
    s.name = name;
    s.folderId = std::move(folder);
    return s;
}

QStringList ids(const QList<VaultItemSummary>& list) {
    QStringList out;
    for (const auto& e : list) {
        out << e.id;
    }
    return out;
}

// Six entries covering folders, organisations, tags, types and the trash.
VaultLoadedState fixture() {
    VaultLoadedState s;
    auto mail = entry("mail", "Mail", QStringLiteral("work"));
    mail.tags = {"a", "b"};
    mail.firstUri = "https://mail.example";
    auto bank = entry("bank", "bank");
    bank.type = CipherType::card;
    bank.tags = {"a"};
    auto org = entry("org", "Org wiki", QStringLiteral("elsewhere"));
    org.organizationId = "o1";
    org.collectionIds = {"c1"};
    auto blank = entry("blank", "Zed", QStringLiteral(""));
    auto trashed = entry("old", "Old org", QStringLiteral("work"));
    trashed.organizationId = "o1";
    trashed.deletedDate = DateTime::utcFromFields(2025, 1, 1);
    auto secret = entry("ssh", "alpha key", QStringLiteral("home"));
    secret.type = CipherType::sshKey;
    s.entries = {mail, bank, org, blank, trashed, secret};
    s.folders = {{"work", "Work"}, {"home", "Home stuff"}, {"home", "Casa"}};
    return s;
}

} // namespace

TEST(VaultLoadedState, DerivesActiveTrashAndSortedTags) {
    VaultLoadedState s = fixture();
    s.entries[0].tags = {"b", "Z", "a"};
    EXPECT_EQ(ids(s.activeEntries()), (QStringList{"mail", "bank", "org", "blank", "ssh"}));
    EXPECT_EQ(ids(s.trashEntries()), QStringList{"old"});
    EXPECT_EQ(s.allTags(), (QStringList{"Z", "a", "b"}));
    // Sorted lower-cased by code units.
    EXPECT_EQ(ids(s.filteredEntries()), (QStringList{"ssh", "bank", "mail", "org", "blank"}));
}

TEST(VaultLoadedState, FiltersApplyAsTheListControlsSetThem) {
    const VaultLoadedState s = fixture();
    struct Case {
        const char* what;
        LoadedStatePtr state;
        QStringList expected;
    };
    const Case cases[] = {
        {"type", withTypeFilter(s, CipherType::card), {"bank"}},
        {"folder", withFolderFilter(s, QStringLiteral("work")), {"mail"}},
        {"no folder", withFolderFilter(s, QStringLiteral("")), {"bank", "blank"}},
        {"collection", withCollectionFilter(s, QStringLiteral("c1")), {"org"}},
        {"two tags", withTagFilter(s, {"a", "b"}), {"mail"}},
        {"one tag", withTagFilter(s, {"a"}), {"bank", "mail"}},
        {"trash", withTrashView(s, true), {"old"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(c.state->filteredEntries()), c.expected) << c.what;
    }
}

TEST(VaultLoadedState, SearchReplacesFiltersKeepsTheProfileAndUsesDecryptedFieldsOnceKnown) {
    VaultLoadedState s = fixture();
    s.typeFilter = CipherType::card;
    VaultProfile work;
    work.id = "p";
    work.folderIds = {"work", "home"};
    work.includeOrgs = false;
    s.activeProfile = work;

    EXPECT_EQ(ids(withSearchQuery(s, "MAIL.example")->filteredEntries()), QStringList{"mail"}); // first URI
    EXPECT_EQ(ids(withSearchQuery(s, "casa")->filteredEntries()),
              QStringList{"ssh"}); // last folder name wins
    EXPECT_TRUE(withSearchQuery(s, "home stuff")->filteredEntries().isEmpty());
    EXPECT_TRUE(withSearchQuery(s, "wiki")->filteredEntries().isEmpty()); // profile excludes organisations

    EXPECT_TRUE(withSearchQuery(s, "ada.lovelace")->filteredEntries().isEmpty());
    VaultItem full = VaultItem::createNew(CipherType::sshKey, DateTime::utcFromFields(2025, 1, 1));
    full.id = "ssh";
    full.name = "alpha key";
    full.login = ItemLogin{"ada.lovelace", std::nullopt, std::nullopt, {}, std::nullopt};
    s.items = s.items.insert("ssh", full);
    EXPECT_EQ(ids(withSearchQuery(s, "Ada.Lovelace")->filteredEntries()), QStringList{"ssh"});
}

TEST(VaultLoadedState, ProfilesAdmitOrganisationsByFlagAndOthersByFolder) {
    VaultLoadedState s = fixture();
    VaultProfile p;
    p.folderIds = {"home"};
    p.includeNoFolder = true;
    p.includeOrgs = true;
    s.activeProfile = p;
    EXPECT_EQ(ids(s.filteredEntries()), (QStringList{"ssh", "bank", "org", "blank"}));
    // The trash ignores the profile.
    p.includeOrgs = false;
    s.activeProfile = p;
    EXPECT_EQ(ids(withTrashView(s, true)->filteredEntries()), QStringList{"old"});
}

TEST(VaultLoadedState, SettersClearExactlyWhatTheirControlOwns) {
    VaultLoadedState s = fixture();
    s.collectionFilter = "c1";
    s.selectedItemId = "mail";
    s.selectedIds = {"bank"};
    s.searchQuery = "x";
    s.tagFilter = {"a"};

    const auto typed = withTypeFilter(s, CipherType::login);
    EXPECT_EQ(typed->collectionFilter, "c1");
    EXPECT_FALSE(typed->selectedItemId);
    EXPECT_EQ(typed->selectedIds, s.selectedIds);

    const auto foldered = withFolderFilter(*typed, QStringLiteral("work"));
    EXPECT_FALSE(foldered->collectionFilter);
    EXPECT_FALSE(foldered->typeFilter);

    const auto trash = withTrashView(*foldered, true);
    EXPECT_TRUE(trash->showTrash);
    EXPECT_TRUE(trash->searchQuery.isEmpty());
    EXPECT_TRUE(trash->tagFilter.isEmpty());
    EXPECT_FALSE(trash->folderFilter);
    EXPECT_FALSE(withTypeFilter(*trash, std::nullopt)->showTrash);

    EXPECT_EQ(withSelectionToggled(s, "mail")->selectedIds, (QSet<QString>{"bank", "mail"}));
    EXPECT_EQ(withSelectionToggled(s, "bank")->selectedIds, QSet<QString>{});
    s.searchQuery.clear();
    s.tagFilter.clear();
    s.collectionFilter.reset();
    EXPECT_EQ(withAllFilteredSelected(s)->selectedIds,
              (QSet<QString>{"mail", "bank", "org", "blank", "ssh"}));
    EXPECT_TRUE(withSelectionCleared(s)->selectedIds.isEmpty());
}

TEST(VaultLoadedState, ACopyComputesItsDerivedListsAnew) {
    const VaultLoadedState s = fixture();
    EXPECT_EQ(s.filteredEntries().size(), 5);
    const auto copy = copyVaultLoaded(s, {.entries = QList<VaultItemSummary>{entry("only", "Only")}});
    EXPECT_EQ(ids(copy->filteredEntries()), QStringList{"only"});
    EXPECT_EQ(s.filteredEntries().size(), 5);
    const auto kept = copyVaultLoaded(*copy, {.selectedItemId = QStringLiteral("only")});
    EXPECT_EQ(kept->selectedItemId, "only");
    EXPECT_FALSE(copyVaultLoaded(*kept, {.selectedItemId = std::nullopt})->selectedItemId);
    EXPECT_EQ(copyVaultLoaded(*kept, {})->selectedItemId, "only");
}

TEST(VaultLoadedState, AnArrivalAndALockAnnounceTheIdListMadeWithTheLists) {
    // A load's lists are made on a worker before its state is published: the announcement
    // of its arrival, and of the lock that ends it, hand on the id list made there instead of
    // gathering a large vault's ids on the thread that shows them.
    auto made = std::make_shared<VaultLoadedState>(fixture());
    made->deriveLists();
    const LoadedStatePtr shown = made;
    const QStringList all{"mail", "bank", "org", "blank", "old", "ssh"};
    const VaultStateChanges arrival = changesBetween(VaultLoadingState{}, shown);
    EXPECT_EQ(arrival.added, all);
    EXPECT_TRUE(arrival.added.isSharedWith(shown->entryIdList()));
    // A change that keeps the entries keeps their list, up to the lock.
    const LoadedStatePtr selected = withSelectionToggled(*shown, "bank");
    const VaultStateChanges lock = changesBetween(selected, VaultEmptyState{});
    EXPECT_EQ(lock.removed, all);
    EXPECT_TRUE(lock.removed.isSharedWith(shown->entryIdList()));
    // New entries announce their own ids.
    const LoadedStatePtr edited =
        copyVaultLoaded(*selected, {.entries = QList<VaultItemSummary>{entry("only", "Only")}});
    EXPECT_EQ(changesBetween(edited, VaultEmptyState{}).removed, QStringList{"only"});
}

TEST(VaultLoadedState, SearchKeysFindWhatTheEntriesShowEvenWhenAnEditLeftThemStale) {
    // Keys folded where the summaries and items were made serve only the texts they were
    // folded from: a key left from before an edit must neither find the old text nor miss
    // the new one.
    VaultLoadedState s = fixture();
    std::vector<std::pair<QString, SearchKey>> keys;
    for (const auto& e : s.entries) {
        keys.emplace_back(e.id, SearchKey::of(e));
    }
    VaultItem mail = VaultItem::createNew(CipherType::login, DateTime::utcFromFields(2025, 1, 1));
    mail.id = "mail";
    mail.name = "Mail";
    mail.folderId = "work";
    mail.notes = "Ünïcode NOTES";
    mail.login =
        ItemLogin{"Postmaster", std::nullopt, std::nullopt, {"https://mail.example", "IMAP://x"}, {}};
    keys.emplace_back("mail", SearchKey::of(mail));
    s.items = s.items.insert("mail", mail);
    s.searchKeys = SearchKeyMap().insertAll(keys);
    EXPECT_TRUE(s.searchKeys.find("mail")->madeFrom(mail));
    EXPECT_FALSE(s.searchKeys.find("bank")->madeFrom(mail));

    const struct {
        const char* query;
        QStringList expected;
    } before[] = {
        {"ünïcode", {"mail"}}, {"POSTMASTER", {"mail"}}, {"imap", {"mail"}}, {"a", {"ssh", "bank", "mail"}},
        {"work", {"mail"}}, // the folder's name
        {"nothing", {}},
    };
    for (const auto& c : before) {
        EXPECT_EQ(ids(withSearchQuery(s, c.query)->filteredEntries()), c.expected) << c.query;
    }

    // An edit: the item and the summary change, the keys stay as they were.
    VaultItem edited =
        copyItemWith(mail, {.name = QStringLiteral("Inbox"), .notes = QStringLiteral("plain")});
    VaultLoadedState after = s;
    after.items = s.items.insert("mail", edited);
    after.entries[0].name = "Inbox";
    const struct {
        const char* query;
        QStringList expected;
    } later[] = {
        {"ünïcode", {}},
        {"notes", {}},
        {"inbox", {"mail"}},
        {"postmaster", {"mail"}},
        {"a", {"ssh", "bank", "mail"}}, // "plain"
    };
    for (const auto& c : later) {
        EXPECT_EQ(ids(withSearchQuery(after, c.query)->filteredEntries()), c.expected) << c.query;
    }
    // Without any key the search finds the same.
    after.searchKeys = SearchKeyMap();
    for (const auto& c : later) {
        EXPECT_EQ(ids(withSearchQuery(after, c.query)->filteredEntries()), c.expected) << c.query;
    }
}

TEST(VaultLoadedState, AQueryMatchesWithinOneTextNeverAcrossTwo) {
    // An entry's texts lie back to back in the search index: a query is found inside one of
    // them, never over the end of one into the next, whichever entry or text comes first.
    VaultLoadedState s;
    auto first = entry("first", "ab");
    first.firstUri = "cd";
    auto empty = entry("empty", "");
    empty.firstUri = "";
    auto third = entry("third", "bcx");
    auto fourth = entry("fourth", "dab");
    fourth.firstUri = "abab";
    s.entries = {first, empty, third, fourth};
    struct Case {
        const char* query;
        QStringList expected; // in the sorted order: empty, first, third, fourth
    };
    const Case cases[] = {
        {"bc", {"third"}},                   // "ab|cd" holds it only across the two
        {"cd", {"first"}},                   // the second text
        {"b", {"first", "third", "fourth"}}, // a hit ends the entry's search
        {"db", {}},                          // "c|d" + "b|cx" over two entries' boundary
        {"da", {"fourth"}},
        {"dabab", {}},
        {"abab", {"fourth"}},
        {"bab", {"fourth"}},
        {"x", {"third"}},
        {"zz", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(withSearchQuery(s, c.query)->filteredEntries()), c.expected) << c.query;
    }
}

TEST(VaultLoadedState, ALargeVaultSortsAndSearchesAsASmallOneDoes) {
    // Large enough that its lists are made in parts on several threads: the order must be the
    // one stable sort by folded name gives (ties in the entries' order), and a search must
    // find exactly the entries whose name or first address holds the query.
    VaultLoadedState s;
    const QStringList names{"Mail", "mail", "Bank", "ärger", "Zed", "alpha", "MAIL box", "bank 2"};
    for (int i = 0; i < 30011; ++i) {
        auto e = entry(QStringLiteral("e%1").arg(i), names[(i * 7 + i / 5) % names.size()]);
        if (i % 3 == 0) {
            e.firstUri = QStringLiteral("https://site%1.example").arg(i % 101);
        }
        s.entries << e;
    }
    QList<VaultItemSummary> expected = s.entries;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.name.toLower() < b.name.toLower(); });
    EXPECT_EQ(ids(s.filteredEntries()), ids(expected));

    for (const QString& query : {QStringLiteral("mail"), QStringLiteral("site7"), QStringLiteral("Ä")}) {
        LoadedStatePtr searched = withSearchQuery(s, query);
        QStringList want;
        for (const auto& e : expected) {
            if (e.name.toLower().contains(query.toLower()) ||
                (e.firstUri && e.firstUri->toLower().contains(query.toLower()))) {
                want << e.id;
            }
        }
        EXPECT_EQ(ids(searched->filteredEntries()), want) << query.toStdString();
    }
}
