#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"
#include "tests/support/eventually.h"
#include "tests/support/failures.h"
#include "tests/support/held_pool.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/tmpfs_disk.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock_providers.h"
#include "platform/encrypted_file_secret_store.h"
#include "platform/manual_clock.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

struct CountingHooks : PlatformCredentialHooks {
    int published = 0;
    int cleared = 0;
    QList<LoginSummary> last;
    QCoro::Task<> publishLogins(QList<LoginSummary> logins) override {
        ++published;
        last = logins;
        co_return;
    }
    QCoro::Task<> clearLogins() override {
        ++cleared;
        co_return;
    }
};

struct CountingCache : PlatformCredentialCache {
    int cleared = 0;
    QCoro::Task<> clear() override {
        ++cleared;
        co_return;
    }
};

class StandaloneVaultControllerTest : public test::PrivateAppDirs {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    // What the secure storage stands on: the memory store, or one of files.
    std::shared_ptr<SecretStore> secretStore = store;
    std::shared_ptr<CountingHooks> hooks = std::make_shared<CountingHooks>();
    std::shared_ptr<CountingCache> cacheA = std::make_shared<CountingCache>();
    std::shared_ptr<CountingCache> cacheB = std::make_shared<CountingCache>();
    std::unique_ptr<ProviderContainer> container;

    void SetUp() override {
        PrivateAppDirs::SetUp();
        restart();
    }
    // A new container over the same files and secure store: what a restart of the app sees.
    void restart() {
        container.reset();
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(secretStore)));
        overrides.push_back(
            ProviderOverride::withValue<PlatformCredentialHooks>(platformCredentialHooksProvider, hooks));
        overrides.push_back(
            ProviderOverride::withValue<PlatformCredentialCache>(primaryCredentialCacheProvider, cacheA));
        overrides.push_back(
            ProviderOverride::withValue<PlatformCredentialCache>(secondaryCredentialCacheProvider, cacheB));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    StandaloneVaultController& controller() { return *container->read(StandaloneVaultControllerProvider); }
    StandaloneUnlockNotifier& unlocker() { return *container->read(StandaloneUnlockNotifierProvider); }
    StandaloneKeyStore& keys() { return *container->read(StandaloneKeyStoreProvider); }
    StandaloneVaultDb& db() { return *container->read(StandaloneVaultDbProvider); }
    StandaloneVaultLoaded loaded() {
        const StandaloneVaultState state = controller().state();
        const auto* l = std::get_if<StandaloneVaultLoaded>(&state);
        if (!l) {
            throw std::runtime_error("not loaded");
        }
        return *l;
    }
    // n rows written straight to the database under the installed keys, oldest first.
    void seed(int n, const std::function<VaultItem(int)>& make) {
        for (int i = 0; i < n; ++i) {
            await(db().upsertItemRow(make(i), keys()));
            clock->advance(1);
        }
    }
    void openWithRandomKeys() {
        test::installRandomKeys(keys());
        await(controller().loadStandaloneVault());
    }
    QString failedMessage() {
        const auto* f = std::get_if<StandaloneUnlockFailed>(&unlocker().state());
        return f ? f->failure.code : QStringLiteral("<not failed>");
    }
    static QStringList ids(const QList<ItemRef>& items) {
        QStringList out;
        for (const auto& i : items) {
            out << i->id;
        }
        return out;
    }
};

} // namespace

TEST_F(StandaloneVaultControllerTest, PagesOfTwoHundredUntilEveryRowIsIn) {
    test::installRandomKeys(keys());
    seed(450, [](int i) { return test::loginItem(QString::number(i), "item" + QString::number(i)); });
    await(controller().loadStandaloneVault());
    EXPECT_EQ(loaded().items.size(), 200);
    EXPECT_EQ(loaded().totalCount, 450);
    EXPECT_TRUE(loaded().hasMore);
    EXPECT_EQ(loaded().items.front()->id, "449");
    await(controller().loadMoreItems());
    EXPECT_EQ(loaded().items.size(), 400);
    await(controller().loadMoreItems());
    EXPECT_EQ(loaded().items.size(), 450);
    EXPECT_FALSE(loaded().hasMore);
    const QStringList all = ids(loaded().items);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 450);
}

TEST_F(StandaloneVaultControllerTest, UnreadableRowsNeitherRepeatItemsNorKeepPagingForever) {
    test::installRandomKeys(keys());
    StandaloneKeyStore other;
    test::installRandomKeys(other);
    for (int i = 0; i < 500; ++i) {
        await(db().upsertItemRow(test::loginItem(QString::number(i), "x"), i % 10 == 0 ? other : keys()));
        clock->advance(1);
    }
    await(controller().loadStandaloneVault());
    await(controller().loadAllItems());
    const QStringList listed = ids(loaded().items);
    EXPECT_EQ(listed.size(), 450);
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), 450);
    EXPECT_FALSE(loaded().hasMore);
    EXPECT_EQ(loaded().totalCount, 500);
}

TEST_F(StandaloneVaultControllerTest, SearchCoversEveryRowWithoutReadingThePagesAndMatchesFolderNames) {
    test::installRandomKeys(keys());
    await(db().upsertFolderRow({"fw", "Work"}, keys()));
    seed(300, [](int i) {
        return i == 0 ? test::loginItem("old", "Ancient", "pw", QStringLiteral("fw"))
                      : test::noteItem(QString::number(i), "note" + QString::number(i), "plain");
    });
    await(controller().loadStandaloneVault());
    ASSERT_TRUE(test::eventually([&] { return !loaded().indexing; }));
    controller().selectStandaloneItem(QStringLiteral("299"));
    await(controller().setStandaloneSearch(QStringLiteral("wor")));
    EXPECT_EQ(loaded().items.size(), 200); // the pages stay as they were
    EXPECT_EQ(loaded().selectedItemId, std::nullopt);
    EXPECT_EQ(ids(loaded().filteredStandaloneItems()), QStringList({"old"}));
    EXPECT_EQ(loaded().findItem("old")->name, "Ancient"); // found beyond the pages, shown whole
    await(controller().setStandaloneSearch(QStringLiteral("USER-ANC")));
    EXPECT_EQ(ids(loaded().filteredStandaloneItems()), QStringList({"old"})); // login user name, any case
    await(controller().setStandaloneSearch(QStringLiteral("ancient.example")));
    EXPECT_EQ(ids(loaded().filteredStandaloneItems()), QStringList({"old"})); // URI
    await(controller().setStandaloneSearch(QStringLiteral("PLAIN")));
    EXPECT_EQ(loaded().filteredStandaloneItems().size(), 299); // notes
}

namespace {

struct Query {
    const char* text;
    std::optional<CipherType> type;
    std::optional<QString> folder;
};

// Texts of every kind the search reads, ASCII and not, some items in folders.
VaultItem variedItem(int i) {
    static const char* const names[] = {"GitHub Enterprise", "ÄRZTE Portal", "Straße 12",
                                        "İstanbul Office",   "ΣΊΣΥΦΟΣ",      "plain ascii"};
    VaultItem item =
        i % 3 == 0
            ? test::noteItem(QStringLiteral("v%1").arg(i), QStringLiteral("%1 %2").arg(names[i % 6]).arg(i),
                             QStringLiteral("note Kelvin \u212A %1").arg(i % 7))
            : test::loginItem(QStringLiteral("v%1").arg(i), QStringLiteral("%1 %2").arg(names[i % 6]).arg(i),
                              "pw", i % 5 == 0 ? std::optional<QString>("fw") : std::nullopt);
    if (item.login && i % 4 == 0) {
        item.login->uris << QStringLiteral("ssh://host%1.lan").arg(i % 9);
    }
    return item;
}

const Query kQueries[] = {
    {"hub", {}, {}},
    {"ÄRZTE", {}, {}},
    {"strasse", {}, {}},
    {"straße", {}, {}},
    {"i̇stanbul", {}, {}},
    {"σίσυφος", {}, {}},
    {"k 3", {}, {}},
    {"\u212A", {}, {}},
    {"wor", {}, {}},
    {"host4", {}, {}},
    {"user-git", {}, {}},
    {"1", {}, {}},
    {"zzz", {}, {}},
    {"1", CipherType::login, {}},
    {"2", {}, QStringLiteral("fw")},
    {"note", {}, QString()},
    {"e", CipherType::secureNote, {}},
};

// The old search: every row read, then the filters and the text rule over each item.
QStringList fullScan(StandaloneVaultDb& db, const StandaloneKeyStore& keys, const Query& query) {
    QHash<QString, QString> folders;
    for (const VaultFolder& f : await(db.readFolders(keys))) {
        folders.insert(f.id, f.name.toLower());
    }
    const QString q = QString(query.text).toLower();
    QStringList out;
    for (const VaultItem& item : await(db.readAllItems(keys))) {
        if ((query.folder && !folderMatchesFilter(item.folderId, *query.folder)) ||
            (query.type && item.type != *query.type) || !textMatchesQuery(item, q, folders)) {
            continue;
        }
        out << item.id;
    }
    return out;
}

// The search with its filters, as the sidebar and the search field set them.
QStringList searchFor(StandaloneVaultController& controller, const Query& query) {
    controller.setStandaloneFolderFilter(query.folder);
    if (query.type) {
        controller.setStandaloneTypeFilter(query.type);
    }
    await(controller.setStandaloneSearch(QString::fromUtf8(query.text)));
    QStringList out;
    for (const ItemRef& item : controller.loadedStandaloneState()->filteredStandaloneItems()) {
        out << item->id;
    }
    return out;
}

} // namespace

TEST_F(StandaloneVaultControllerTest, TheIndexFindsWhatAFullScanFindsOnceWholeAndWhatItHoldsBefore) {
    test::installRandomKeys(keys());
    await(db().upsertFolderRow({"fw", "Work"}, keys()));
    seed(700, variedItem);
    controller().setIndexRunRows(100);
    const auto search = [&](const Query& query) { return searchFor(controller(), query); };
    {
        test::HeldPool held; // the fill's workers wait: a keystroke while it fills
        await(controller().loadStandaloneVault());
        ASSERT_TRUE(loaded().indexing);
        ASSERT_EQ(loaded().searchIndex->size(), 200u);
        const QStringList firstPage = ids(loaded().items);
        for (const Query& query : kQueries) {
            QStringList expected = fullScan(db(), keys(), query);
            expected.removeIf([&](const QString& id) { return !firstPage.contains(id); });
            EXPECT_EQ(search(query), expected) << query.text;
            EXPECT_TRUE(loaded().indexing);
        }
    }
    ASSERT_TRUE(test::eventually([&] { return !loaded().indexing; }));
    EXPECT_EQ(loaded().searchIndex->size(), 700u);
    EXPECT_EQ(loaded().items.size(), 200);
    for (const Query& query : kQueries) {
        EXPECT_EQ(search(query), fullScan(db(), keys(), query)) << query.text;
    }
}

namespace {
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}
} // namespace

TEST_F(StandaloneVaultControllerTest, SavesAndDeletionsKeepTheIndexTrueWhileItFillsAndAfter) {
    test::installRandomKeys(keys());
    await(db().upsertFolderRow({"fw", "Work"}, keys()));
    seed(600, variedItem);
    controller().setIndexRunRows(100);
    const auto check = [&](const char* when) {
        for (const Query& query : kQueries) {
            EXPECT_EQ(sorted(searchFor(controller(), query)), sorted(fullScan(db(), keys(), query)))
                << when << ": " << query.text;
        }
    };
    const auto edited = [&](const QString& id, const QString& name) {
        VaultItem item = variedItem(id.mid(1).toInt());
        item.name = name;
        return item;
    };
    {
        test::HeldPool held;
        await(controller().loadStandaloneVault());
        ASSERT_TRUE(loaded().indexing);
        // v599 is on the first page (indexed), v3 and v10 are rows the fill has yet to read.
        await(controller().saveStandaloneItem(edited("v599", "renamed hub-less")));
        await(controller().saveStandaloneItem(edited("v3", "GitHub moved 3")));
        await(controller().deleteStandaloneItem("v10"));
        await(controller().deleteStandaloneItem("v598"));
        VaultItem fresh = variedItem(1);
        fresh.id.clear();
        fresh.name = "GitHub newcomer";
        await(controller().saveStandaloneItem(fresh));
    }
    ASSERT_TRUE(test::eventually([&] { return !loaded().indexing; }));
    EXPECT_EQ(loaded().searchIndex->size(), 599u); // 600, two gone, one new: none twice
    check("after the fill");
    await(controller().saveStandaloneItem(edited("v20", "user-git twenty")));
    await(controller().deleteStandaloneItem("v21"));
    VaultItem another = variedItem(2);
    another.id.clear();
    another.notes = "straße in the notes";
    await(controller().saveStandaloneItem(another));
    EXPECT_EQ(loaded().searchIndex->size(), 599u);
    check("with the index whole");
}

TEST_F(StandaloneVaultControllerTest, ALockWhileTheIndexFillsStopsItAndTheNextUnlockStartsAfresh) {
    StandaloneKeyStore vaultKeys;
    test::installRandomKeys(vaultKeys);
    const auto unlockAgain = [&] {
        keys().install(vaultKeys.encryptionKey()->clone(), vaultKeys.macKey()->clone());
    };
    unlockAgain();
    seed(500, variedItem);
    controller().setIndexRunRows(50);
    int published = 0;
    QObject::connect(&controller(), &StandaloneVaultController::changed, [&] { ++published; });
    {
        test::HeldPool held;
        await(controller().loadStandaloneVault());
        ASSERT_TRUE(loaded().indexing);
        controller().lockStandaloneVault();
        published = 0;
    }
    // The parts held back start after the lock wiped their keys, and nothing is published.
    QTest::qWait(300);
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller().state()));
    EXPECT_EQ(published, 0);

    unlockAgain();
    await(controller().loadStandaloneVault());
    ASSERT_TRUE(test::eventually([&] { return !loaded().indexing; }));
    EXPECT_EQ(loaded().searchIndex->size(), 500u);
    await(controller().setStandaloneSearch("e"));
    EXPECT_EQ(ids(loaded().filteredStandaloneItems()), fullScan(db(), keys(), {"e", {}, {}}));
}

// The search matches where the lower-cased text contains the lower-cased query, whether the
// texts are ASCII or not.
TEST(StandaloneSearch, MatchesWhereTheLowerCasedTextContainsTheQuery) {
    const QString texts[] = {"GitHub Enterprise", "ÄRZTE Portal",       "Straße 12",   "İstanbul Office",
                             "ΣΊΣΥΦΟΣ",           "Kelvin \u212A sign", "plain ascii", ""};
    const QString queries[] = {"hub",     "GITHUB", "ärzte",    "ÄRZTE",    "arzte",
                               "strasse", "straße", "i̇stanbul", "istanbul", "σίσυφος",
                               "k sign",  "\u212A", "ascii",    "",         "x"};
    for (const QString& text : texts) {
        VaultItem item;
        item.name = text;
        for (const QString& query : queries) {
            const QString q = query.toLower();
            EXPECT_EQ(textMatchesQuery(item, q, {}), text.toLower().contains(q))
                << text.toStdString() << " / " << query.toStdString();
        }
    }
}

TEST_F(StandaloneVaultControllerTest, FolderAndTypeFiltersReplaceEachOtherAndClearTheSelection) {
    test::installRandomKeys(keys());
    seed(4, [](int i) {
        switch (i) {
        case 0:
            return test::loginItem("a", "a", "pw", QStringLiteral("f1"));
        case 1:
            return test::loginItem("b", "b");
        case 2:
            return test::noteItem("c", "c", "n");
        default:
            return test::noteItem("d", "d", "n");
        }
    });
    await(controller().loadStandaloneVault());
    controller().setStandaloneFolderFilter(kNoFolderFilter);
    EXPECT_EQ(ids(loaded().filteredStandaloneItems()), QStringList({"d", "c", "b"}));
    controller().setStandaloneFolderFilter(QStringLiteral("f1"));
    EXPECT_EQ(ids(loaded().filteredStandaloneItems()), QStringList({"a"}));
    controller().selectStandaloneItem(QStringLiteral("a"));
    controller().setStandaloneTypeFilter(CipherType::secureNote);
    EXPECT_EQ(loaded().folderFilter, std::nullopt);
    EXPECT_EQ(loaded().selectedItemId, std::nullopt);
    EXPECT_EQ(ids(loaded().filteredStandaloneItems()), QStringList({"d", "c"}));
    controller().setStandaloneTypeFilter(std::nullopt);
    EXPECT_EQ(loaded().filteredStandaloneItems().size(), 4);
}

TEST_F(StandaloneVaultControllerTest, SavingANewLoginPutsItFirstKeepsItsOwnDataAndDebouncesBothJobs) {
    openWithRandomKeys();
    test::await(QCoro::sleepFor(std::chrono::milliseconds(50))); // the jobs the load started
    const int publishedAtLoad = hooks->published;
    EXPECT_EQ(publishedAtLoad, 1);
    for (int i = 0; i < 3; ++i) {
        VaultItem item = test::loginItem(QString(), "new" + QString::number(i));
        item.organizationId = QStringLiteral("org");
        item.collectionIds = {QStringLiteral("col")};
        item.sshKey =
            ItemSshKey{QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"), std::nullopt, std::nullopt};
        item.deletedDate = clock->now();
        item.fields = {CustomField{QStringLiteral("pin"), QStringLiteral("1234"), CustomFieldType::hidden,
                                   std::nullopt}};
        await(controller().saveStandaloneItem(item));
        clock->advance(100);
    }
    EXPECT_EQ(loaded().totalCount, 3);
    const ItemRef first = loaded().items.front();
    EXPECT_EQ(first->name, "new2");
    EXPECT_EQ(first->id.size(), 32);
    EXPECT_EQ(loaded().selectedItemId, first->id);
    EXPECT_FALSE(first->organizationId);
    EXPECT_TRUE(first->collectionIds.isEmpty());
    ASSERT_TRUE(first->sshKey); // kept: dropping it would lose the private key
    EXPECT_EQ(first->sshKey->privateKey, "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_FALSE(first->deletedDate);
    ASSERT_EQ(first->fields.size(), 1);
    EXPECT_EQ(first->revisionDate.microsSinceEpoch(), clock->now().addMicros(-100000).microsSinceEpoch());

    EXPECT_EQ(hooks->published, publishedAtLoad);
    const int clearsBefore = cacheA->cleared;
    clock->advance(500);
    test::await(QCoro::sleepFor(std::chrono::milliseconds(50)));
    EXPECT_EQ(hooks->published, publishedAtLoad + 1);
    EXPECT_EQ(hooks->last.size(), 3);
    EXPECT_EQ(cacheA->cleared, clearsBefore + 1);
    EXPECT_EQ(cacheB->cleared, clearsBefore + 1);

    // An edit keeps its place and the count.
    VaultItem edited = *loaded().items.back();
    edited.name = QStringLiteral("renamed");
    await(controller().saveStandaloneItem(edited));
    EXPECT_EQ(loaded().items.back()->name, "renamed");
    EXPECT_EQ(loaded().totalCount, 3);
}

// The login summaries are decrypted on workers: the newest logins that have a password, in the
// rows' order across the workers' parts, none of a note or of an empty password; a lock while
// the job waits for its workers publishes nothing after the lock's clear.
TEST_F(StandaloneVaultControllerTest, LoginSummariesAreTheNewestLoginsWithAPasswordAndALockStopsThem) {
    test::installRandomKeys(keys());
    seed(60, [](int i) {
        if (i % 5 == 0) {
            return test::noteItem(QString::number(i), "note" + QString::number(i), "n");
        }
        return test::loginItem(QString::number(i), "login" + QString::number(i), i % 7 == 0 ? "" : "pw");
    });
    await(controller().loadStandaloneVault());
    ASSERT_TRUE(test::eventually([&] { return hooks->published == 1; }));
    QStringList expected;
    for (int i = 59; i >= 0; --i) {
        if (i % 5 != 0 && i % 7 != 0) {
            expected << QString::number(i);
        }
    }
    QStringList got;
    for (const LoginSummary& s : hooks->last) {
        got << s.id;
    }
    EXPECT_EQ(got, expected);
    ASSERT_FALSE(hooks->last.isEmpty());
    EXPECT_EQ(hooks->last.front().name, "login59");
    EXPECT_EQ(hooks->last.front().password, "pw");
    EXPECT_EQ(hooks->last.front().uris, QStringList{"https://login59.example"});

    {
        test::HeldPool held; // the job's parts wait for a worker
        fireAndForget(controller().publishLoginSummaries(), QStringLiteral("test"));
        QTest::qWait(50);
        controller().lockStandaloneVault();
    }
    QTest::qWait(300);
    EXPECT_EQ(hooks->published, 1);
}

TEST_F(StandaloneVaultControllerTest, DeletingClearsTheSelectionAndCountsOnlyListedItems) {
    test::installRandomKeys(keys());
    seed(3, [](int i) { return test::loginItem(QString::number(i), "x"); });
    await(controller().loadStandaloneVault());
    controller().selectStandaloneItem(QStringLiteral("1"));
    await(controller().deleteStandaloneItem(QStringLiteral("1")));
    EXPECT_EQ(loaded().selectedItemId, std::nullopt);
    EXPECT_EQ(loaded().totalCount, 2);
    EXPECT_EQ(ids(loaded().items), QStringList({"2", "0"}));
    await(controller().deleteStandaloneItem(QStringLiteral("nope")));
    EXPECT_EQ(loaded().totalCount, 2);
    await(controller().createStandaloneFolder(QStringLiteral("Travel")));
    EXPECT_EQ(loaded().folders.back().name, "Travel");
    EXPECT_EQ(await(db().countItems()), 2);
}

TEST_F(StandaloneVaultControllerTest, AVaultSurvivesLockAndRestartAndNeedsItsPasswordAgain) {
    await(unlocker().createStandaloneVault(QStringLiteral("master pw")));
    ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
    EXPECT_EQ(store->values.value("vault_mode"), "standalone");
    EXPECT_EQ(store->values.value("standalone_salt").size(), 32);
    EXPECT_EQ(store->values.value("standalone_verifier").size(), 44);
    await(controller().createStandaloneFolder(QStringLiteral("Work")));
    VaultItem item = test::loginItem(QString(), "Bank", "s3cret", loaded().folders.front().id);
    await(controller().saveStandaloneItem(item));

    controller().lockStandaloneVault();
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller().state()));
    EXPECT_FALSE(keys().isUnlocked());
    EXPECT_GE(hooks->cleared, 1);

    restart();
    await(unlocker().unlockStandaloneVault(QStringLiteral("master px")));
    EXPECT_EQ(failedMessage(), "wrong_password");
    EXPECT_FALSE(keys().isUnlocked());
    await(unlocker().unlockStandaloneVault(QStringLiteral("master pw")));
    ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
    ASSERT_EQ(loaded().items.size(), 1);
    EXPECT_EQ(loaded().items[0]->login->password, "s3cret");
    EXPECT_EQ(loaded().folders.size(), 1);
}

TEST_F(StandaloneVaultControllerTest, UnlockTellsAMissingVaultFromAStoreThatCannotBeRead) {
    await(unlocker().unlockStandaloneVault(QStringLiteral("pw")));
    EXPECT_EQ(failedMessage(), "standalone_vault_not_found");

    store->values = {{"standalone_salt", "00112233445566778899aabbccddeeff"}, {"standalone_verifier", "x"}};
    store->failReads = true;
    await(unlocker().unlockStandaloneVault(QStringLiteral("pw")));
    EXPECT_EQ(failedMessage(), "secure_store_read_failed");
    EXPECT_FALSE(keys().isUnlocked());
}

TEST_F(StandaloneVaultControllerTest, CreatingFailsWhenTheSaltCannotBeStored) {
    store->failWrites = true;
    await(unlocker().createStandaloneVault(QStringLiteral("pw")));
    EXPECT_EQ(failedMessage(), "secure_store_write_failed");
    EXPECT_FALSE(keys().isUnlocked());
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller().state()));
}

TEST_F(StandaloneVaultControllerTest, ARightPasswordOverAnUnreadableDatabaseFailsWithWhyAndWipesTheKeys) {
    QDir().mkpath(app_paths::appDataDir());
    QFile junk(standaloneDbPath());
    junk.open(QIODevice::WriteOnly);
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    await(unlocker().createStandaloneVault(QStringLiteral("pw")));
    const auto* failed = std::get_if<StandaloneUnlockFailed>(&unlocker().state());
    ASSERT_TRUE(failed) << "the screen says why instead of waiting for a vault that never opens";
    EXPECT_EQ(failed->failure.code, "sqlite_error");
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller().state()));
    EXPECT_FALSE(keys().isUnlocked());

    // Unlocking the same vault ends the same way, and a readable file then opens.
    await(unlocker().unlockStandaloneVault(QStringLiteral("pw")));
    ASSERT_TRUE(std::holds_alternative<StandaloneUnlockFailed>(unlocker().state()));
    QFile::remove(standaloneDbPath());
    await(unlocker().unlockStandaloneVault(QStringLiteral("pw")));
    EXPECT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(controller().state()));
}

TEST_F(StandaloneVaultControllerTest, ChangesAskedOfALockedVaultFailInsteadOfVanishing) {
    const std::vector<std::function<QCoro::Task<>()>> changes{
        [&] { return controller().saveStandaloneItem(test::loginItem(QString(), "x")); },
        [&] { return controller().deleteStandaloneItem(QStringLiteral("1")); },
        [&]() -> QCoro::Task<> { co_await controller().createStandaloneFolder(QStringLiteral("Travel")); },
    };
    for (const auto& change : changes) {
        EXPECT_EQ(test::appErrorOf([&] { await(change()); }).code(), "vault_not_loaded");
    }
    openWithRandomKeys();
    EXPECT_EQ(loaded().totalCount, 0); // nothing was stored meanwhile
    EXPECT_TRUE(loaded().folders.isEmpty());
}

// A lock while an unlock or a creation runs wins, whenever it comes: the vault ends locked
// without keys and nothing is shown, the unlock says why, and the next unlock works.
TEST_F(StandaloneVaultControllerTest, ALockDuringAnUnlockOrCreationIsNeverUndone) {
    const QString password = QStringLiteral("master pw");
    struct Case {
        const char* name;
        bool create;
        bool whileLoading; // else while the key is derived, as soon as the task starts
    };
    // In this order: the creation makes the vault the unlocks open.
    const std::vector<Case> cases{
        {"creation, while deriving", true, false},
        {"unlock, while deriving", false, false},
        {"unlock, while loading", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The load may pass in fewer turns than a poll would see, so the lock comes from
            // the very change that starts it.
            bool lockedInLoad = false;
            const QMetaObject::Connection watch =
                QObject::connect(&controller(), &StandaloneVaultController::changed, &controller(), [&] {
                    if (c.whileLoading && !lockedInLoad &&
                        std::holds_alternative<StandaloneVaultLoading>(controller().state())) {
                        lockedInLoad = true;
                        controller().lockStandaloneVault();
                    }
                });
            test::Started<> running(c.create ? unlocker().createStandaloneVault(password)
                                             : unlocker().unlockStandaloneVault(password));
            if (!c.whileLoading) {
                controller().lockStandaloneVault();
            }
            running.result();
            QObject::disconnect(watch);
            EXPECT_EQ(lockedInLoad, c.whileLoading);
        }
        EXPECT_EQ(failedMessage(), "vault_locked");
        EXPECT_FALSE(keys().isUnlocked());
        EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller().state()));

        await(unlocker().unlockStandaloneVault(password));
        ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
        EXPECT_EQ(loaded().totalCount, c.create ? 0 : 1);
        if (c.create) {
            await(controller().saveStandaloneItem(test::loginItem(QString(), "Bank", "s3cret")));
        }
        controller().lockStandaloneVault();
    }
}

// A vault on a small disk of its own: its data folder holds the secure store and the vault file.
class StandaloneOnSmallDisk : public StandaloneVaultControllerTest {
protected:
    std::optional<test::TmpfsDisk> disk;
    std::shared_ptr<test::MemoryKeyring> keyring = std::make_shared<test::MemoryKeyring>();

    void SetUp() override {
        PrivateAppDirs::SetUp();
        if (!test::inSmallDiskNamespace()) {
            return; // the test body runs it again there
        }
        disk.emplace();
        app_paths::setRootsForTesting(disk->filePath(QStringLiteral("data")),
                                      disk->filePath(QStringLiteral("tmp")));
        QDir().mkpath(app_paths::appDataDir());
        restartOverFiles();
    }
    void TearDown() override {
        container.reset();
        PrivateAppDirs::TearDown();
    }
    // A restart: a new store over the same files, as the next start of the app reads them.
    void restartOverFiles() {
        secretStore = std::make_shared<EncryptedFileSecretStore>(
            keyring, app_paths::appDataDir() + QStringLiteral("/secure_store.bin"));
        restart();
    }
    UiPreferences& preferences() { return *container->read(SecureStorageProvider); }
};

TEST_F(StandaloneOnSmallDisk, AThemeChangedOnAFullDiskIsRefusedAndTheVaultStillOpensOnceThereIsRoom) {
    if (!test::onSmallDisk()) {
        return;
    }
    await(unlocker().createStandaloneVault(QStringLiteral("pw")));
    ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
    controller().lockStandaloneVault();

    disk->fill();
    EXPECT_EQ(test::failureOf([&] { await(preferences().writeThemeMode(QStringLiteral("dark"))); }).code,
              "disk_full");
    disk->freeSpace();

    restartOverFiles();
    await(unlocker().unlockStandaloneVault(QStringLiteral("pw")));
    EXPECT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()))
        << failedMessage().toStdString();
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(controller().state()));
}

TEST_F(StandaloneOnSmallDisk, AnUnlockOverAReadOnlyDataFolderEndsWithItsTextAndOpensOnceWritable) {
    if (!test::onSmallDisk()) {
        return;
    }
    await(unlocker().createStandaloneVault(QStringLiteral("pw")));
    ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
    container.reset(); // the vault file is closed, as after a quit

    disk->makeReadOnly();
    restartOverFiles();
    await(unlocker().unlockStandaloneVault(QStringLiteral("pw")));
    EXPECT_EQ(failedMessage(), "read_only_place");
    EXPECT_FALSE(keys().isUnlocked());

    container.reset();
    disk->makeWritable();
    restartOverFiles();
    await(unlocker().unlockStandaloneVault(QStringLiteral("pw")));
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(controller().state()))
        << failedMessage().toStdString();
}
