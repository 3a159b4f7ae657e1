#include "tests/session/vault_fixture.h"

#include "core/crypto.h"
#include "platform/app_error.h"
#include "platform/clock_providers.h"
#include "session/auth/session_events.h"
#include "session/cache/local_database.h"
#include "session/plaintext_holders.h"
#include "session/vault/decrypted_items.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"

#include "tests/support/thread_end_marks.h"

#include <QSignalSpy>
#include <QTimer>

using namespace kelvory;
using test::await;
using test::FakeReply;
using test::RecordedRequest;

namespace {

class VaultNotifierTest : public test::VaultFixture {
protected:
    explicit VaultNotifierTest(int items = 120) : VaultFixture(items) {}

    std::shared_ptr<VaultProfilesNotifier> profiles = std::make_shared<VaultProfilesNotifier>(storage);
    std::shared_ptr<VaultNotifier> vaultState = makeNotifier(profiles);

    LoadedStatePtr loaded() const { return vaultState->currentLoadedState(); }
    void loadFully() {
        await(vaultState->loadVault());
        await(vaultState->whenDecrypted());
    }
    // A first load brings every item with its list; a reload after every cipher changed
    // shows the new list at once and fills its items in the background.
    void loadThenReviseEveryCipher(VaultNotifier& notifier) {
        await(notifier.loadVault());
        await(notifier.whenDecrypted());
        reviseEveryCipher();
    }
};

class SmallVaultNotifierTest : public VaultNotifierTest {
protected:
    SmallVaultNotifierTest() : VaultNotifierTest(6) {}
};

class LargeVaultNotifierTest : public VaultNotifierTest {
protected:
    LargeVaultNotifierTest() : VaultNotifierTest(10000) {}
};

} // namespace

TEST_F(VaultNotifierTest, AFirstLoadShowsTheListWithEveryItemDecrypted) {
    // Nothing is decrypted before a first load: every cipher is decrypted once, with its
    // entry, and the list comes with all of them.
    std::vector<double> progress;
    QObject::connect(vaultState.get(), &VaultNotifier::changed, [&] {
        if (const auto s = loaded()) {
            progress.push_back(s->decryptProgress);
        }
    });
    await(vaultState->loadVault());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(loaded()->entries.size(), 120);
    EXPECT_EQ(loaded()->items.size(), 120u);
    EXPECT_EQ(loaded()->searchKeys.size(), 120u);
    EXPECT_EQ(loaded()->items.find("cipher-7")->login->username, "user7@example.com");
    EXPECT_TRUE(loaded()->searchKeys.find("cipher-7")->madeFrom(*loaded()->items.find("cipher-7")));
    await(vaultState->whenDecrypted());
    EXPECT_EQ(progress, (std::vector<double>{1.0}));
    // The repository still answers for every entry it summarised.
    const auto detail = await(vaultState->getItemDetail(QStringLiteral("cipher-119")));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->login->username, "user119@example.com");
}

TEST_F(VaultNotifierTest, ShowsTheListAtOnceAndFillsTheItemsAtABoundedRate) {
    // Batches of 50 that seem to take 60 ms each: the first batch waits, the second goes out
    // with it at 120 ms, the last always goes out.
    const auto stepping = makeNotifier(profiles, std::make_shared<test::SteppingClock>(60));
    loadThenReviseEveryCipher(*stepping);
    std::vector<double> progress;
    QObject::connect(stepping.get(), &VaultNotifier::changed, [&] {
        if (const auto s = stepping->currentLoadedState()) {
            if (progress.empty() || progress.back() != s->decryptProgress) {
                progress.push_back(s->decryptProgress);
            }
        }
    });
    await(stepping->loadVault());
    ASSERT_TRUE(stepping->currentLoadedState());
    EXPECT_EQ(stepping->currentLoadedState()->entries.size(), 120);
    await(stepping->whenDecrypted());
    // The reload stays on screen whole until its list comes.
    EXPECT_EQ(progress, (std::vector<double>{1.0, 0.0, 100.0 / 120, 1.0}));
    const auto s = stepping->currentLoadedState();
    EXPECT_EQ(s->items.size(), 120u);
    EXPECT_EQ(s->items.find("cipher-7")->login->username, "user7@example.com");
}

TEST_F(VaultNotifierTest, ASearchShownWhileTheFillRunsGetsEachStateWithItsSearchIndexMade) {
    // The index a keystroke reads is made on a worker with the list: the first keystroke after
    // a load only reads it, and while a search is shown the fill's states come with theirs.
    const auto stepping = makeNotifier(profiles, std::make_shared<test::SteppingClock>(60));
    await(stepping->loadVault());
    ASSERT_TRUE(stepping->currentLoadedState());
    EXPECT_TRUE(stepping->currentLoadedState()->searchIndexReady());
    await(stepping->whenDecrypted());
    reviseEveryCipher();
    std::vector<std::pair<double, bool>> published; // progress, index ready
    bool searched = false;
    QObject::connect(stepping.get(), &VaultNotifier::changed, [&] {
        const auto s = stepping->currentLoadedState();
        if (!s || s->reloading) {
            return;
        }
        if (!searched) {
            searched = true; // the reload's list: a search typed as it shows
            QTimer::singleShot(0, stepping.get(),
                               [&] { stepping->filters().setSearchQuery(QStringLiteral("item 1")); });
        } else if (!s->searchQuery.isEmpty()) {
            published.emplace_back(s->decryptProgress, s->searchIndexReady());
        }
    });
    await(stepping->loadVault());
    await(stepping->whenDecrypted());
    int fills = 0;
    for (const auto& [progress, ready] : published) {
        if (progress > 0) {
            ++fills;
            EXPECT_TRUE(ready) << "at " << progress;
        }
    }
    EXPECT_GE(fills, 2); // 100 of 120, and the last
    // The search finds what the entries and items hold: the names "Item 1", "Item 10" to
    // "Item 19" and "Item 100" to "Item 119", and then a user name.
    EXPECT_EQ(stepping->currentLoadedState()->filteredEntries().size(), 31);
    stepping->filters().setSearchQuery(QStringLiteral("user7@"));
    EXPECT_TRUE(stepping->currentLoadedState()->searchIndexReady());
    ASSERT_EQ(stepping->currentLoadedState()->filteredEntries().size(), 1);
    EXPECT_EQ(stepping->currentLoadedState()->filteredEntries().first().id, "cipher-7");
}

TEST_F(VaultNotifierTest, AChangePublishedWhileTheFillRunsStaysAndEveryItemStillArrives) {
    // The fill's items go into the maps on a worker; a selection and an item opened in the
    // meantime (a new item map) must survive its publications, and no item may be lost.
    const auto stepping = makeNotifier(profiles, std::make_shared<test::SteppingClock>(60));
    loadThenReviseEveryCipher(*stepping);
    bool changedDuringFill = false;
    QObject::connect(stepping.get(), &VaultNotifier::changed, [&] {
        const auto s = stepping->currentLoadedState();
        if (changedDuringFill || !s || s->decryptProgress <= 0 || s->decryptProgress >= 1) {
            return;
        }
        changedDuringFill = true;
        QTimer::singleShot(0, stepping.get(), [&] {
            stepping->filters().toggleSelection(QStringLiteral("cipher-3"));
            (void)await(stepping->getItemDetail(QStringLiteral("cipher-119")));
        });
    });
    await(stepping->loadVault());
    await(stepping->whenDecrypted());
    ASSERT_TRUE(changedDuringFill);
    const auto s = stepping->currentLoadedState();
    EXPECT_EQ(s->decryptProgress, 1.0);
    EXPECT_EQ(s->items.size(), 120u);
    EXPECT_EQ(s->selectedIds, (QSet<QString>{"cipher-3"}));
    EXPECT_EQ(s->items.find("cipher-119")->login->username, "user119@example.com");
    EXPECT_EQ(s->searchKeys.size(), 120u);
    EXPECT_TRUE(s->searchKeys.find("cipher-119")->madeFrom(*s->items.find("cipher-119")));
}

TEST_F(LargeVaultNotifierTest, ABigVaultIsPublishedAboutTenTimesASecondAndItsLastStateAlways) {
    // 200 batches of 20 ms each: about four seconds of work, so at most some forty
    // publications, not one per batch. The batches come as fast as the cores make them, and
    // what comes while a publication's items go into the maps waits for the next one, so how
    // many fewer there are depends on the machine and its load (7 on a busy one); still they
    // come all through the run, not once at its end.
    const auto stepping = makeNotifier(profiles, std::make_shared<test::SteppingClock>(20));
    loadThenReviseEveryCipher(*stepping);
    QSignalSpy progress(stepping.get(), &VaultNotifier::decryptionProgressChanged);
    await(stepping->loadVault());
    await(stepping->whenDecrypted());
    EXPECT_GE(progress.count(), 4);
    EXPECT_LE(progress.count(), 52);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toDouble(), 1.0);
    EXPECT_EQ(stepping->currentLoadedState()->items.size(), 10000u);
}

TEST_F(SmallVaultNotifierTest, EachPublicationSaysWhatItChanged) {
    QSignalSpy added(vaultState.get(), &VaultNotifier::entriesAdded);
    QSignalSpy updated(vaultState.get(), &VaultNotifier::entriesUpdated);
    QSignalSpy removed(vaultState.get(), &VaultNotifier::entriesRemoved);
    QSignalSpy filter(vaultState.get(), &VaultNotifier::filterChanged);
    QSignalSpy selection(vaultState.get(), &VaultNotifier::selectionChanged);
    QSignalSpy busy(vaultState.get(), &VaultNotifier::busyChanged);
    QSignalSpy failed(vaultState.get(), &VaultNotifier::failed);
    const auto updatedIds = [&] {
        QSet<QString> ids;
        for (const auto& call : updated) {
            for (const auto& id : call.at(0).toStringList()) {
                ids.insert(id);
            }
        }
        return ids;
    };

    offline = true; // no cache yet: the load fails
    await(vaultState->loadVault());
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "no_cache");

    offline = false;
    await(vaultState->loadVault());
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toStringList().size(), 6);
    await(vaultState->whenDecrypted());
    // A first load's items come with its list: nothing to refresh.
    EXPECT_TRUE(updated.isEmpty());
    EXPECT_EQ(loaded()->items.size(), 6u);
    // A reload after every cipher changed fills them in the background: every entry is
    // refreshed, none added again.
    reviseEveryCipher();
    await(vaultState->loadVault());
    await(vaultState->whenDecrypted());
    EXPECT_EQ(updatedIds().size(), 6);
    EXPECT_EQ(added.count(), 1);

    updated.clear();
    vaultState->filters().setSearchQuery(QStringLiteral("Item 3"));
    vaultState->filters().toggleSelection(QStringLiteral("cipher-1"));
    EXPECT_EQ(filter.count(), 1);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_TRUE(updated.isEmpty());
    EXPECT_TRUE(removed.isEmpty());

    offline = true;
    const VaultItem edited =
        copyItemWith(*loaded()->items.find("cipher-4"), {.name = QStringLiteral("Renamed")});
    await(vaultState->updateItem(edited));
    EXPECT_EQ(updatedIds(), (QSet<QString>{"cipher-4"}));
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy.at(0).at(0).toBool());
    EXPECT_FALSE(busy.at(1).at(0).toBool());
    EXPECT_TRUE(added.count() == 1 && removed.isEmpty());

    vaultState->clearVaultOnLock();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toStringList().size(), 6);
}

TEST_F(SmallVaultNotifierTest, AFailedLoadIsAnErrorStateWithTheCodedText) {
    offline = true;
    await(vaultState->loadVault());
    ASSERT_TRUE(std::holds_alternative<VaultErrorState>(vaultState->state()));
    EXPECT_EQ(std::get<VaultErrorState>(vaultState->state()).failure.code, "no_cache");
}

TEST_F(SmallVaultNotifierTest, AUserNameFindsItsItemOnceTheItemIsDecrypted) {
    await(vaultState->loadVault());
    vaultState->filters().setSearchQuery("USER3@example");
    // The list may show before the full items exist; once they do, the search sees them.
    await(vaultState->whenDecrypted());
    const auto found = loaded()->filteredEntries();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, "cipher-3");
}

TEST_F(SmallVaultNotifierTest, AReloadKeepsTheDecryptedItemsWhoseRevisionStayed) {
    loadFully();
    const VaultItem* unchanged = loaded()->items.find("cipher-1");
    ASSERT_TRUE(unchanged);
    // On the server meanwhile: cipher-2 edited (a new revision), cipher-5 deleted.
    OrderedJson& ciphers = vault.reply["ciphers"];
    for (auto it = ciphers.begin(); it != ciphers.end();) {
        if ((*it)["id"] == "cipher-2") {
            *it = vault.loginCipher("cipher-2", "Edited", "someone@example.com", "pw-new",
                                    "https://e.example", "2026-05-01T00:00:00.000Z");
        }
        it = (*it)["id"] == "cipher-5" ? ciphers.erase(it) : std::next(it);
    }
    serveReply();
    LoadedStatePtr reloaded; // the reload's first state, before anything is decrypted again
    QObject::connect(vaultState.get(), &VaultNotifier::changed, [&] {
        if (const auto s = loaded(); s && !s->reloading && !reloaded) {
            reloaded = s;
        }
    });
    QSignalSpy updated(vaultState.get(), &VaultNotifier::entriesUpdated);

    await(vaultState->loadVault());
    await(vaultState->whenDecrypted());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->entries.size(), 5);
    // The very record a page shows stays; what changed or went is not shown stale.
    EXPECT_EQ(reloaded->items.find("cipher-1"), unchanged);
    EXPECT_EQ(reloaded->items.size(), 4u);
    EXPECT_FALSE(reloaded->items.find("cipher-2"));
    EXPECT_FALSE(reloaded->items.find("cipher-5"));
    // The kept items are searched by their decrypted texts at once.
    const auto found = withSearchQuery(*reloaded, "user3@example")->filteredEntries();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, "cipher-3");
    // Only the edited item is decrypted again and announced.
    EXPECT_EQ(loaded()->items.find("cipher-2")->name, "Edited");
    EXPECT_EQ(loaded()->items.find("cipher-1"), unchanged);
    QSet<QString> updatedIds;
    for (const auto& call : updated) {
        for (const auto& id : call.at(0).toStringList()) {
            updatedIds.insert(id);
        }
    }
    EXPECT_EQ(updatedIds, (QSet<QString>{"cipher-2"}));
    EXPECT_EQ(loaded()->decryptProgress, 1.0);
}

TEST_F(SmallVaultNotifierTest, DecryptedItemsAreGivenOnlyForAWholeVaultAndNotAfterLock) {
    ProviderContainer container({ProviderOverride::withValue(SecureStorageProvider, storage),
                                 ProviderOverride::withValue(VaultStateProvider, vaultState)});
    EXPECT_THROW(await(requireDecryptedItems(container)), AppError);
    await(vaultState->loadVault());
    const auto items = await(requireDecryptedItems(container)); // waits for the background work
    EXPECT_EQ(items.size(), 6);
    vaultState->clearVaultOnLock();
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(vaultState->state()));
    try {
        await(requireDecryptedItems(container));
        FAIL() << "expected vault_locked";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "vault_locked");
    }
}

TEST_F(VaultNotifierTest, AFavouriteOfAnItemNotYetDecryptedSendsTheWholeRecord) {
    loadThenReviseEveryCipher(*vaultState);
    acceptUpdates("cipher-119");
    // Toggled in the same turn of the event loop in which the reload ends. The last of 120
    // changed items: the background run yields to the event loop between its batches of 50, so
    // however fast its workers are, it cannot have reached this item yet; it is only a list
    // entry.
    await([&]() -> QCoro::Task<> {
        co_await vaultState->loadVault();
        EXPECT_FALSE(loaded()->items.contains("cipher-119"));
        co_await vaultState->toggleFavorite("cipher-119");
    }());
    const auto puts = requestsTo("PUT", "/api/ciphers/cipher-119");
    ASSERT_EQ(puts.size(), 1u);
    const auto body = OrderedJson::parse(puts[0].body.toStdString());
    EXPECT_TRUE(body["favorite"].get<bool>());
    EXPECT_EQ(crypto->decryptString(QString::fromStdString(body["login"]["password"].get<std::string>())),
              "pw-119");
    const auto entry =
        std::find_if(loaded()->entries.begin(), loaded()->entries.end(), matchesId("cipher-119"));
    EXPECT_TRUE(entry->favorite);
    await(vaultState->whenDecrypted());
}

TEST_F(SmallVaultNotifierTest, AFavouriteTheServerRefusesIsUndoneAndItsFailureReachesTheCaller) {
    loadFully();
    acceptUpdates("cipher-1", 400);
    try {
        await(vaultState->toggleFavorite("cipher-1"));
        ADD_FAILURE() << "the refusal was swallowed";
    } catch (const AppError& e) {
        EXPECT_EQ(e.failure(), (Failure{"bad_response", "HTTP 400: {\"message\":\"refused\"}"}));
    }
    const auto entry =
        std::find_if(loaded()->entries.begin(), loaded()->entries.end(), matchesId("cipher-1"));
    EXPECT_FALSE(entry->favorite);
    EXPECT_FALSE(loaded()->items.find("cipher-1")->favorite);
}

TEST_F(SmallVaultNotifierTest, AFavouriteToggledOfflineKeepsItsFlagAndCountsAsPending) {
    loadFully();
    offline = true;
    await(vaultState->toggleFavorite("cipher-1"));
    EXPECT_TRUE(loaded()->items.find("cipher-1")->favorite);
    EXPECT_EQ(loaded()->pendingWrites, 1);
}

// The search field keeps its text through a reload (online, or from the cache after a failed
// sync), and so the list stays filtered by it.
TEST_F(SmallVaultNotifierTest, AReloadKeepsTheListFilteredByTheSearchItShows) {
    loadFully();
    for (const bool goOffline : {false, true}) {
        SCOPED_TRACE(goOffline ? "offline reload" : "online reload");
        vaultState->filters().setSearchQuery(QStringLiteral("item 3"));
        ASSERT_EQ(loaded()->filteredEntries().size(), 1);
        offline = goOffline;
        await(vaultState->loadVault());
        EXPECT_EQ(loaded()->fromCache, goOffline);
        EXPECT_EQ(loaded()->searchQuery, "item 3");
        ASSERT_EQ(loaded()->filteredEntries().size(), 1);
        EXPECT_EQ(loaded()->filteredEntries()[0].name, "Item 3");
        vaultState->filters().setSearchQuery(QString());
    }
    await(vaultState->whenDecrypted());
}

TEST_F(SmallVaultNotifierTest, AnOfflineEditShowsAtOnceAndCountsAsPending) {
    loadFully();
    offline = true;
    const VaultItem edited =
        copyItemWith(*loaded()->items.find("cipher-4"), {.name = QStringLiteral("Renamed")});
    await(vaultState->updateItem(edited));
    EXPECT_EQ(loaded()->pendingWrites, 1);
    EXPECT_EQ(loaded()->items.find("cipher-4")->name, "Renamed");
    EXPECT_EQ(loaded()->selectedItemId, "cipher-4");
    EXPECT_FALSE(loaded()->busy);

    // The server refuses it at the next load: the edit is reported, not silently lost.
    offline = false;
    acceptUpdates("cipher-4", 409);
    await(vaultState->loadVault());
    ASSERT_EQ(loaded()->rejectedWrites.size(), 1);
    EXPECT_EQ(loaded()->rejectedWrites[0].name, "Item 4");
    EXPECT_EQ(loaded()->pendingWrites, 0);
    await(vaultState->whenDecrypted());
}

TEST_F(SmallVaultNotifierTest, TrashingASelectionSendsOneRequestAndDatesEveryItemAlike) {
    loadFully();
    server.route("PUT", "/api/ciphers/delete", FakeReply::empty(200));
    for (const QString id : {"cipher-0", "cipher-2", "cipher-5"}) {
        vaultState->filters().toggleSelection(id);
    }
    clock->advance(3 * 24 * 3600 * 1000); // the trash date is the vault's clock's, not the machine's
    await(vaultState->moveManyToTrash());
    ASSERT_EQ(requestsTo("PUT", "/api/ciphers/delete").size(), 1u);
    const auto s = loaded();
    EXPECT_TRUE(s->selectedIds.isEmpty());
    ASSERT_EQ(s->trashEntries().size(), 3);
    const auto date = s->trashEntries()[0].deletedDate;
    EXPECT_EQ(date, clock->now());
    for (const auto& e : s->trashEntries()) {
        EXPECT_EQ(e.deletedDate, date);
        EXPECT_EQ(s->items.find(e.id)->deletedDate, date);
    }
    EXPECT_EQ(s->activeEntries().size(), 3);
}

TEST_F(SmallVaultNotifierTest, DeletingTheFilteredFolderClearsTheFilter) {
    loadFully();
    server.route("DELETE", "/api/folders/folder-0", FakeReply::empty(200));
    vaultState->filters().setFolderFilter(QStringLiteral("folder-0"));
    await(vaultState->deleteFolderInVault("folder-0"));
    EXPECT_FALSE(loaded()->folderFilter);
    EXPECT_EQ(loaded()->folders.size(), 3);
    // Its items keep their folder id until the next load.
    EXPECT_EQ(loaded()->entries[0].folderId, "folder-0");
}

TEST_F(SmallVaultNotifierTest, ChangingTheActiveProfileRefiltersWithoutAReload) {
    loadFully();
    await(profiles->build());
    const auto p = await(profiles->addProfile("Work", 0, 0, {"folder-0"}, false, true));
    await(profiles->selectProfile(p.id));
    ASSERT_TRUE(loaded()->activeProfile);
    QStringList ids;
    for (const auto& e : loaded()->filteredEntries()) {
        ids << e.id;
    }
    EXPECT_EQ(ids, (QStringList{"cipher-0", "cipher-4"}));
    await(profiles->selectProfile(std::nullopt));
    EXPECT_EQ(loaded()->filteredEntries().size(), 6);
}

TEST_F(SmallVaultNotifierTest, TheVaultStateFollowsTheUnlockAndLetsGoOnALockByItself) {
    auto events = std::make_shared<SessionEvents>();
    auto overrides = manualClockOverrides(clock);
    for (auto o : {ProviderOverride::withValue(SecureStorageProvider, storage),
                   ProviderOverride::withValue(CryptoProvider, crypto),
                   ProviderOverride::withValue(VaultRepoProvider, repo),
                   ProviderOverride::withValue(LocalDatabaseProvider, database),
                   ProviderOverride::withValue(SessionEventsProvider, events)}) {
        overrides.push_back(o);
    }
    ProviderContainer container(std::move(overrides));
    const auto built = container.read(VaultStateProvider); // nobody wires it by hand
    emit events->unlocked();
    test::spinUntil([&] { return built->currentLoadedState() != nullptr; });
    await(built->whenDecrypted());
    EXPECT_EQ(built->currentLoadedState()->items.size(), 6u);
    container.read(plaintextHoldersProvider)->letGo(HeldVault::server);
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(built->state()));
}

// A log out gives back what a lock does: the shown vault is dropped, its memory handed back,
// and the worker threads that decrypted it end.
TEST_F(SmallVaultNotifierTest, ALogOutReleasesTheVaultsMemoryAsALockDoes) {
    loadFully();
    const std::weak_ptr<const VaultLoadedState> shown = loaded();
    const int threads = std::min(4, QThreadPool::globalInstance()->maxThreadCount());
    test::g_markedThreadsEnded = 0;
    test::workOnThreads(threads);
    await(vaultState->logoutVault());
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(vaultState->state()));
    test::spinUntil([&] { return shown.expired() && test::g_markedThreadsEnded.load() == threads; }, 10000);
}
