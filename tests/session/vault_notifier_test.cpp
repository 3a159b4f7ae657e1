#include "tests/session/vault_fixture.h"

#include "platform/app_error.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"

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
};

class SmallVaultNotifierTest : public VaultNotifierTest {
protected:
    SmallVaultNotifierTest() : VaultNotifierTest(6) {}
};

} // namespace

TEST_F(VaultNotifierTest, ShowsTheListAtOnceAndFillsTheItemsInBatchesOfFifty) {
    std::vector<double> progress;
    QObject::connect(vaultState.get(), &VaultNotifier::changed, [&] {
        if (const auto s = loaded()) {
            if (progress.empty() || progress.back() != s->decryptProgress) {
                progress.push_back(s->decryptProgress);
            }
        }
    });
    await(vaultState->loadVault());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(loaded()->entries.size(), 120);
    await(vaultState->whenDecrypted());
    // One publication per batch: 50, 100 and 120 of 120.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 50.0 / 120, 100.0 / 120, 1.0}));
    EXPECT_EQ(loaded()->items.size(), 120u);
    EXPECT_EQ(loaded()->items.find("cipher-7")->login->username, "user7@example.com");
}

TEST_F(SmallVaultNotifierTest, AFailedLoadIsAnErrorStateWithTheCodedText) {
    offline = true;
    await(vaultState->loadVault());
    ASSERT_TRUE(std::holds_alternative<VaultErrorState>(vaultState->state()));
    EXPECT_EQ(std::get<VaultErrorState>(vaultState->state()).message, "Exception: no_cache");
}

TEST_F(SmallVaultNotifierTest, AUserNameFindsItsItemOnceTheItemIsDecrypted) {
    await(vaultState->loadVault());
    vaultState->setSearchQuery("USER3@example");
    // The list may show before the full items exist; once they do, the search sees them.
    await(vaultState->whenDecrypted());
    const auto found = loaded()->filteredEntries();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, "cipher-3");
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
    acceptUpdates("cipher-119");
    // Toggled in the same turn of the event loop in which the load ends. The last of 120
    // items: the background run yields to the event loop between its batches of 50, so however
    // fast its workers are, it cannot have reached this item yet; it is only a list entry.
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

TEST_F(SmallVaultNotifierTest, AFavouriteTheServerRefusesIsUndone) {
    loadFully();
    acceptUpdates("cipher-1", 400);
    await(vaultState->toggleFavorite("cipher-1"));
    const auto entry =
        std::find_if(loaded()->entries.begin(), loaded()->entries.end(), matchesId("cipher-1"));
    EXPECT_FALSE(entry->favorite);
    EXPECT_FALSE(loaded()->items.find("cipher-1")->favorite);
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
        vaultState->toggleSelection(id);
    }
    await(vaultState->moveManyToTrash());
    ASSERT_EQ(requestsTo("PUT", "/api/ciphers/delete").size(), 1u);
    const auto s = loaded();
    EXPECT_TRUE(s->selectedIds.isEmpty());
    ASSERT_EQ(s->trashEntries().size(), 3);
    const auto date = s->trashEntries()[0].deletedDate;
    for (const auto& e : s->trashEntries()) {
        EXPECT_EQ(e.deletedDate, date);
        EXPECT_EQ(s->items.find(e.id)->deletedDate, date);
    }
    EXPECT_EQ(s->activeEntries().size(), 3);
}

TEST_F(SmallVaultNotifierTest, DeletingTheFilteredFolderClearsTheFilter) {
    loadFully();
    server.route("DELETE", "/api/folders/folder-0", FakeReply::empty(200));
    vaultState->setFolderFilter(QStringLiteral("folder-0"));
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
