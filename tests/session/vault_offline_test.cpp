#include "tests/session/vault_fixture.h"

#include "platform/app_error.h"
#include "tests/support/failures.h"
#include "tests/support/generated_vault.h"

#include <functional>
#include <memory>
#include <optional>

using namespace kelvory;
using test::await;
using test::FakeReply;

namespace {

// A vault whose server keeps what it is sent (FakeCipherStore), reached through a repository
// whose server can go away (offline), be swapped for another (base), and which can be started
// again from the disk alone (restart).
class OfflineViewTest : public test::VaultFixture {
protected:
    test::FakeCipherStore items{server, vault.reply};
    std::optional<QString> base; // unset: the fake server

    OfflineViewTest() { repo = restart(); }

    // A repository as the app makes it at start: nothing in memory, the cache on disk.
    std::shared_ptr<VaultRepo> restart() {
        return makeRepo(
            [this] {
                HttpClientOptions o;
                o.baseUrl = offline ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort)
                                    : base.value_or(server.baseUrl());
                o.connectTimeoutMs = 2000;
                o.receiveTimeoutMs = 5000;
                return o;
            },
            clock);
    }
    VaultItem itemOf(VaultRepo& from, const QString& id) {
        const auto item = from.loadItemDetailFromRepo(id);
        EXPECT_TRUE(item) << id.toStdString();
        return item.value_or(VaultItem{});
    }
    // The item as the server stores it, decrypted.
    VaultItem onServer(const QString& id) {
        const OrderedJson* stored = items.cipher(id);
        EXPECT_TRUE(stored) << id.toStdString();
        const auto item = stored ? crypto->decryptCipher(parseSyncCipher(*stored)) : std::nullopt;
        EXPECT_TRUE(item) << id.toStdString();
        return item.value_or(VaultItem{});
    }
    static std::optional<VaultItemSummary> entry(const SyncResult& r, const QString& id) {
        for (const auto& e : r.entries) {
            if (e.id == id) {
                return e;
            }
        }
        return std::nullopt;
    }
    static VaultItem newLogin(const QString& name) {
        VaultItem item = VaultItem::createNew(CipherType::login, DateTime::utcFromFields(2026, 1, 1));
        item.name = name;
        item.login = ItemLogin{};
        item.login->username = QStringLiteral("created-user");
        item.login->password = QStringLiteral("created-pw");
        return item;
    }
    int queued() { return await(database->pendingWriteCount()); }
};

// Under both kinds of server: one that takes any update, and one that refuses an update made
// on an out-of-date copy.
class OfflineEditTest : public OfflineViewTest, public ::testing::WithParamInterface<bool> {};

} // namespace

// Work the server acknowledged is in the offline view after a failed sync and after a start
// while offline, and an edit made offline starts from it: its replay leaves every field the
// server took online as it is.
TEST_P(OfflineEditTest, WorkAcknowledgedOnlineSurvivesGoingOfflineAndAnOfflineEditBuildsOnIt) {
    items.refuseStaleUpdates = GetParam();
    await(repo->sync());
    const VaultItem created = await(repo->createCipher(newLogin(QStringLiteral("Created online"))));
    const VaultItem original = itemOf(*repo, QStringLiteral("cipher-1"));
    await(repo->saveCipher(copyItemWith(original, {.name = QStringLiteral("Renamed online")})));

    offline = true;
    auto restarted = restart();
    for (const auto& [when, from] :
         {std::pair{"reload after a failed sync", repo}, std::pair{"start offline", restarted}}) {
        SCOPED_TRACE(when);
        const SyncResult r = await(from->sync());
        EXPECT_TRUE(r.fromCache);
        EXPECT_EQ(r.entries.size(), 7);
        EXPECT_EQ(entry(r, created.id).value_or(VaultItemSummary{}).name, "Created online");
        EXPECT_EQ(entry(r, QStringLiteral("cipher-1")).value_or(VaultItemSummary{}).name, "Renamed online");
    }

    const VaultItem shown = itemOf(*restarted, QStringLiteral("cipher-1"));
    EXPECT_EQ(shown.name, "Renamed online");
    await(restarted->saveCipher(copyItemWith(shown, {.notes = QStringLiteral("Edited offline")})));
    EXPECT_EQ(queued(), 1);

    offline = false;
    const SyncResult back = await(restarted->sync());
    EXPECT_TRUE(back.rejectedWrites.isEmpty());
    EXPECT_EQ(items.updatesRefused(), 0);
    EXPECT_EQ(queued(), 0);
    const VaultItem stored = onServer(QStringLiteral("cipher-1"));
    EXPECT_EQ(stored.name, "Renamed online");
    EXPECT_EQ(stored.notes, "Edited offline");
    EXPECT_EQ(stored.login->username, original.login->username);
    EXPECT_EQ(stored.login->password, original.login->password);
    EXPECT_EQ(stored.login->uris.size(), original.login->uris.size());
    EXPECT_EQ(stored.folderId, original.folderId);
    EXPECT_EQ(onServer(created.id).name, "Created online");
    EXPECT_EQ(onServer(created.id).login->password, "created-pw");
}

// A queued edit is shown after an offline restart as it was before, and the next edit of that
// item builds on it: both reach the server, in one request.
TEST_P(OfflineEditTest, AnEditQueuedBeforeAnOfflineRestartIsShownAfterItAndTheNextEditKeepsIt) {
    items.refuseStaleUpdates = GetParam();
    await(repo->sync());
    offline = true;
    const VaultItem original = itemOf(*repo, QStringLiteral("cipher-1"));
    VaultItem first = original;
    first.login->username = QStringLiteral("edited-user");
    await(repo->saveCipher(first));

    auto restarted = restart();
    const SyncResult r = await(restarted->sync());
    EXPECT_TRUE(r.fromCache);
    EXPECT_EQ(r.pendingWrites, 1);
    const VaultItem shown = itemOf(*restarted, QStringLiteral("cipher-1"));
    EXPECT_EQ(shown.login->username, "edited-user");
    await(restarted->saveCipher(copyItemWith(shown, {.name = QStringLiteral("Renamed offline")})));
    EXPECT_EQ(queued(), 1);

    offline = false;
    const SyncResult back = await(restarted->sync());
    EXPECT_TRUE(back.rejectedWrites.isEmpty());
    EXPECT_EQ(items.updatesRefused(), 0);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/ciphers/cipher-1")).size(), 1u);
    const VaultItem stored = onServer(QStringLiteral("cipher-1"));
    EXPECT_EQ(stored.name, "Renamed offline");
    EXPECT_EQ(stored.login->username, "edited-user");
    EXPECT_EQ(stored.login->password, original.login->password);
    EXPECT_EQ(entry(back, QStringLiteral("cipher-1")).value_or(VaultItemSummary{}).name, "Renamed offline");
}

// What the replay sent and the server took is kept with the row's removal: the app stopping
// before the reply after it is written shows the edit offline, and the next edit keeps it.
TEST_P(OfflineEditTest, AReplayedEditStaysInTheOfflineViewWhenTheReplyAfterItIsNeverWritten) {
    items.refuseStaleUpdates = GetParam();
    await(repo->sync());
    offline = true;
    await(repo->saveCipher(
        copyItemWith(itemOf(*repo, QStringLiteral("cipher-2")), {.notes = QStringLiteral("Replayed")})));
    offline = false;
    auto held = repo->holdCacheWrite(); // the reply of this sync is never written
    await(repo->sync());
    EXPECT_EQ(queued(), 0);

    offline = true;
    auto restarted = restart();
    await(restarted->sync());
    const VaultItem shown = itemOf(*restarted, QStringLiteral("cipher-2"));
    EXPECT_EQ(shown.notes, "Replayed");
    await(restarted->saveCipher(copyItemWith(shown, {.name = QStringLiteral("Renamed after")})));
    offline = false;
    EXPECT_TRUE(await(restarted->sync()).rejectedWrites.isEmpty());
    EXPECT_EQ(onServer(QStringLiteral("cipher-2")).notes, "Replayed");
    EXPECT_EQ(onServer(QStringLiteral("cipher-2")).name, "Renamed after");
}

// A trash and a restore give the item a new revision: the edit after them names it.
TEST_P(OfflineEditTest, AnEditRightAfterATrashOrARestoreIsTaken) {
    items.refuseStaleUpdates = GetParam();
    await(repo->sync());
    const QString id = QStringLiteral("cipher-3");
    await(repo->softDeleteCipher(id));
    await(
        repo->saveCipher(copyItemWith(itemOf(*repo, id), {.notes = QStringLiteral("Edited in the trash")})));
    await(repo->restoreCipher(id));
    await(
        repo->saveCipher(copyItemWith(itemOf(*repo, id), {.name = QStringLiteral("Edited after restore")})));
    EXPECT_EQ(items.updatesRefused(), 0);
    EXPECT_EQ(onServer(id).name, "Edited after restore");
    EXPECT_EQ(onServer(id).notes, "Edited in the trash");

    offline = true; // and offline the server's copy is what shows
    const SyncResult r = await(restart()->sync());
    ASSERT_TRUE(entry(r, id));
    EXPECT_FALSE(entry(r, id)->deletedDate);
    EXPECT_EQ(entry(r, id)->name, "Edited after restore");
}

INSTANTIATE_TEST_SUITE_P(Servers, OfflineEditTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "RefusingStaleUpdates" : "TakingAnyUpdate";
                         });

namespace {

// What another device does while an edit waits here, under both kinds of server.
enum class Elsewhere { rotation, passwordOnly, organisation, newerUsername };

class ElsewhereTest : public OfflineViewTest,
                      public ::testing::WithParamInterface<std::tuple<Elsewhere, bool>> {
protected:
    // Returns whether this device needs the new master password to open the account's key.
    bool happen(Elsewhere what) {
        switch (what) {
        case Elsewhere::rotation:
        case Elsewhere::passwordOnly:
            test::changeMasterPassword(vault, items.reply(), what == Elsewhere::rotation);
            return true;
        case Elsewhere::organisation:
            test::moveIntoOrganization(vault, items.reply(), QStringLiteral("cipher-4"),
                                       QStringLiteral("org-1"), QStringLiteral("col-1"));
            return false;
        case Elsewhere::newerUsername:
            for (auto& c : items.reply()["ciphers"]) {
                if (c["id"] == "cipher-4") {
                    c = vault.loginCipher(QStringLiteral("cipher-4"), QStringLiteral("Item 4"),
                                          QStringLiteral("changed-elsewhere"), QStringLiteral("pw-4"),
                                          QStringLiteral("https://site4.example/login"),
                                          QStringLiteral("2026-04-01T00:00:00.000Z"));
                }
            }
            return false;
        }
        return false;
    }
};

} // namespace

// After the replay every item on the server opens with the key it has now, the edit is there,
// nothing it did not touch went back, and the item stays in its organisation. An edit whose
// item's new key needs the new master password waits, unsent, until it is given.
TEST_P(ElsewhereTest, AQueuedEditIsLaidOverTheServersItemAsItIsNow) {
    const auto [what, strict] = GetParam();
    items.refuseStaleUpdates = strict;
    await(repo->sync());
    offline = true;
    await(repo->saveCipher(
        copyItemWith(itemOf(*repo, QStringLiteral("cipher-4")), {.notes = QStringLiteral("Queued here")})));
    offline = false;
    const bool needsNewPassword = happen(what);
    const OrderedJson serverBefore = *items.cipher(QStringLiteral("cipher-4"));
    if (needsNewPassword) {
        EXPECT_THROW(await(repo->sync()), std::exception);
        EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/ciphers/cipher-4")).empty());
        EXPECT_EQ(queued(), 1);
        crypto->setMasterKey(vault.masterKey); // signed in with the new password
    }
    const SyncResult r = await(repo->sync());
    EXPECT_TRUE(r.rejectedWrites.isEmpty());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(items.updatesRefused(), 0);
    for (const auto& stored : items.reply()["ciphers"]) {
        EXPECT_TRUE(crypto->decryptCipher(parseSyncCipher(stored))) << stored["id"];
    }
    const OrderedJson& after = *items.cipher(QStringLiteral("cipher-4"));
    EXPECT_EQ(after["organizationId"], serverBefore["organizationId"]);
    EXPECT_EQ(after["collectionIds"], serverBefore["collectionIds"]);
    const VaultItem stored = onServer(QStringLiteral("cipher-4"));
    const auto there = crypto->decryptCipher(parseSyncCipher(serverBefore));
    ASSERT_TRUE(there);
    EXPECT_EQ(stored.notes, "Queued here");
    EXPECT_EQ(stored.name, there->name);
    EXPECT_EQ(stored.login->username, there->login->username);
    EXPECT_EQ(stored.login->password, there->login->password);
    EXPECT_EQ(stored.login->uris, there->login->uris);
    EXPECT_EQ(entry(r, QStringLiteral("cipher-4")).value_or(VaultItemSummary{}).organizationId,
              there->organizationId);
}

namespace {
std::string elsewhereName(const ::testing::TestParamInfo<ElsewhereTest::ParamType>& info) {
    const char* const kinds[] = {"KeyRotation", "PasswordOnly", "MoveIntoOrganisation", "NewerUsername"};
    return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) ? "RefusingStaleUpdates" : "TakingAnyUpdate");
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Devices, ElsewhereTest,
                         ::testing::Combine(::testing::Values(Elsewhere::rotation, Elsewhere::passwordOnly,
                                                              Elsewhere::organisation,
                                                              Elsewhere::newerUsername),
                                            ::testing::Values(false, true)),
                         elsewhereName);

// The reply of a sync is written after its list is shown; a change the server took in between
// is newer than that reply and stays over it.
TEST_F(OfflineViewTest, AChangeAcknowledgedBeforeTheSyncedReplyIsWrittenStaysOverIt) {
    {
        auto held = repo->holdCacheWrite();
        await(repo->sync());
        await(repo->saveCipher(copyItemWith(itemOf(*repo, QStringLiteral("cipher-2")),
                                            {.name = QStringLiteral("Saved meanwhile")})));
    }
    await(repo->loadCachedSync()); // the held reply is on disk once this reads it
    offline = true;
    const SyncResult r = await(restart()->sync());
    EXPECT_EQ(entry(r, QStringLiteral("cipher-2")).value_or(VaultItemSummary{}).name, "Saved meanwhile");

    // The next sync's reply holds the change itself, and replaces the copy.
    offline = false;
    await(repo->sync());
    await(repo->loadCachedSync());
    EXPECT_TRUE(await(database->readAcknowledged()).ciphers.empty());
}

// Trash, restore and deletion reach an item the reply never held, and folders follow too.
TEST_F(OfflineViewTest, TrashRestoreDeletionAndFolderChangesReachTheAcknowledgedCopies) {
    await(repo->sync());
    const VaultItem kept = await(repo->createCipher(newLogin(QStringLiteral("Kept"))));
    const VaultItem gone = await(repo->createCipher(newLogin(QStringLiteral("Gone"))));
    server.route("PUT", "/api/ciphers/delete", FakeReply::empty(200));
    server.route("PUT", "/api/ciphers/" + kept.id + "/restore", FakeReply::empty(200));
    server.route("DELETE", "/api/ciphers/" + gone.id, FakeReply::empty(200));
    server.route("POST", "/api/folders", FakeReply::json(200, {{"id", "folder-new"}}));
    server.route("PUT", "/api/folders/folder-1", FakeReply::empty(200));
    server.route("DELETE", "/api/folders/folder-new", FakeReply::empty(200));

    await(repo->softDeleteCiphers({kept.id, gone.id}));
    offline = true;
    EXPECT_TRUE(entry(await(repo->sync()), kept.id).value_or(VaultItemSummary{}).deletedDate);
    offline = false;
    await(repo->restoreCipher(kept.id));
    await(repo->deleteCipherPermanently(gone.id));
    await(repo->createFolder(QStringLiteral("Made online")));
    await(repo->renameFolder(QStringLiteral("folder-1"), QStringLiteral("Renamed online")));

    offline = true;
    SyncResult r = await(restart()->sync());
    ASSERT_TRUE(entry(r, kept.id));
    EXPECT_FALSE(entry(r, kept.id)->deletedDate);
    EXPECT_FALSE(entry(r, gone.id));
    QStringList folders;
    for (const auto& f : r.folders) {
        folders << f.name;
    }
    EXPECT_EQ(folders, QStringList({"Folder 0", "Renamed online", "Folder 2", "Folder 3", "Made online"}));

    offline = false;
    await(repo->deleteFolder(QStringLiteral("folder-new")));
    offline = true;
    r = await(restart()->sync());
    EXPECT_EQ(r.folders.size(), 4);
}

// A refused offline edit is reported at every load until the user has been told, through a
// failed sync and a restart, with what refused it: the item deleted on another device (404) or
// the server (its status).
TEST_F(OfflineViewTest, ARefusedOfflineEditIsReportedUntilShownThroughAFailedSyncAndARestart) {
    await(repo->sync());
    offline = true;
    await(repo->saveCipher(
        copyItemWith(itemOf(*repo, QStringLiteral("cipher-1")), {.notes = QStringLiteral("a")})));
    await(repo->saveCipher(
        copyItemWith(itemOf(*repo, QStringLiteral("cipher-2")), {.notes = QStringLiteral("b")})));
    offline = false;
    items.removeElsewhere(QStringLiteral("cipher-1"));
    server.route("PUT", "/api/ciphers/cipher-2", FakeReply::json(400, {{"message", "refused"}}));
    const auto told = [](const SyncResult& r) {
        QStringList seen;
        for (const RejectedWrite& w : r.rejectedWrites) {
            seen << QStringLiteral("%1 %2 %3").arg(w.cipherId, w.name).arg(w.status);
        }
        return seen;
    };
    const QStringList expected{"cipher-1 Item 1 404", "cipher-2 Item 2 400"};
    const SyncResult first = await(repo->sync());
    EXPECT_EQ(told(first), expected);
    EXPECT_EQ(queued(), 0);

    server.route("GET", "/api/sync", FakeReply::json(500, {{"message", "down"}}));
    EXPECT_THROW(await(repo->sync()), std::exception);
    offline = true;
    auto restarted = restart();
    const SyncResult after = await(restarted->sync());
    EXPECT_EQ(told(after), expected);
    EXPECT_EQ(told(await(restarted->loadCachedSync())), expected);

    await(restarted->refusalsShown(after.rejectedWrites));
    EXPECT_TRUE(await(restarted->sync()).rejectedWrites.isEmpty());
}

// A row an older build queued holds a whole request sealed with the keys of then: it is sent
// as it stands while it still opens with the item's key, and after a key rotation it waits,
// never sent.
TEST_F(OfflineViewTest, ARequestQueuedByAnOlderBuildIsSentOnlyWhileItsKeyIsTheItemsKey) {
    await(repo->sync());
    const auto queueOldStyle = [&](const QString& id, const QString& notes) {
        const OrderedJson& stored = *items.cipher(id);
        const CachedCipher cached{parseSyncCipher(stored), stored};
        VaultItem item = itemOf(*repo, id);
        item.notes = notes;
        await(database->enqueueWrite(
            id, buildCipherRequest(item, false, {&cached, std::nullopt, clock->now()}, *crypto)));
    };
    queueOldStyle(QStringLiteral("cipher-1"), QStringLiteral("Old build, same key"));
    await(repo->sync());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(onServer(QStringLiteral("cipher-1")).notes, "Old build, same key");

    queueOldStyle(QStringLiteral("cipher-2"), QStringLiteral("Old build, old key"));
    test::changeMasterPassword(vault, items.reply(), true);
    crypto->setMasterKey(vault.masterKey);
    server.clearRequests();
    const SyncResult r = await(repo->sync());
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/ciphers/cipher-2")).empty());
    EXPECT_EQ(r.pendingWrites, 1);
    EXPECT_TRUE(crypto->decryptCipher(parseSyncCipher(*items.cipher(QStringLiteral("cipher-2")))));
}

// An edit queued offline and then made again online before any sync: the online one was made
// over the queued one, which must not be sent after it.
TEST_F(OfflineViewTest, AnEditSavedOnlineReplacesTheOneQueuedBeforeIt) {
    await(repo->sync());
    const VaultItem item = itemOf(*repo, QStringLiteral("cipher-3"));
    offline = true;
    await(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("Queued offline")})));
    EXPECT_EQ(queued(), 1);
    offline = false;
    await(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("Saved online")})));
    EXPECT_EQ(queued(), 0);
    const SyncResult r = await(repo->sync());
    EXPECT_TRUE(r.rejectedWrites.isEmpty());
    EXPECT_EQ(onServer(QStringLiteral("cipher-3")).name, "Saved online");
}

// The name the vault state's entry of that item shows.
QString entryShown(const VaultNotifier& vaultState, const QString& id) {
    const auto s = vaultState.currentLoadedState();
    for (const auto& e : s ? s->entries : QList<VaultItemSummary>()) {
        if (e.id == id) {
            return e.name;
        }
    }
    return QString();
}

// A sync whose server sends its reply a byte at a time never ends by itself; a save asked for
// meanwhile ends once its wait for the turn ran out, waits in the queue, and is sent by the
// next sync.
TEST_F(OfflineViewTest, ASaveBesideADrippingSyncEndsInBoundedTimeAndIsSentLater) {
    auto vaultState = makeNotifier();
    await(vaultState->loadVault());
    const VaultItem item = itemOf(*repo, QStringLiteral("cipher-2"));
    auto dripping = std::make_unique<test::DrippingServer>(20);
    base = dripping->baseUrl();
    test::Started<> reload(vaultState->loadVault());
    test::spinUntil([&] { return dripping->bytesSent() > 3; });

    test::Started<> save(
        vaultState->updateItem(copyItemWith(item, {.name = QStringLiteral("Saved beside")})));
    test::spinUntil([&] { return dripping->bytesSent() > 6; });
    EXPECT_FALSE(save.done()); // still waiting for its turn
    clock->advance(VaultRepo::kChangeTurnWaitMs);
    save.result();
    EXPECT_FALSE(reload.done());
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(entryShown(*vaultState, QStringLiteral("cipher-2")), "Saved beside");

    dripping.reset(); // the only end such a sync has
    reload.result();
    base.reset();
    await(vaultState->loadVault());
    EXPECT_EQ(onServer(QStringLiteral("cipher-2")).name, "Saved beside");
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(entryShown(*vaultState, QStringLiteral("cipher-2")), "Saved beside");
}

// An update queued while a sync downloads is sent by that sync's replay, over the downloaded
// item, and the list the sync publishes holds it.
TEST_F(OfflineViewTest, AnUpdateQueuedDuringASyncsDownloadIsSentByItsReplayAndShown) {
    auto vaultState = makeNotifier();
    await(vaultState->loadVault());
    const VaultItem item = itemOf(*repo, QStringLiteral("cipher-2"));
    items.syncDelayMs = 1500;
    server.clearRequests();
    test::Started<> reload(vaultState->loadVault());
    test::spinUntil([&] { return !server.requestsTo(QStringLiteral("/api/sync")).empty(); });
    test::Started<> save(
        vaultState->updateItem(copyItemWith(item, {.name = QStringLiteral("Saved behind")})));
    clock->advance(VaultRepo::kChangeTurnWaitMs);
    save.result();
    reload.result();
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/ciphers/cipher-2")).size(), 1u);
    EXPECT_EQ(onServer(QStringLiteral("cipher-2")).name, "Saved behind");
    EXPECT_EQ(entryShown(*vaultState, QStringLiteral("cipher-2")), "Saved behind");
    EXPECT_EQ(vaultState->currentLoadedState()->pendingWrites, 0);
    await(vaultState->whenDecrypted());
    const VaultItem* shown = vaultState->currentLoadedState()->items.find(QStringLiteral("cipher-2"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "Saved behind");
}

// Behind a sync that is slow to answer, a change never waits longer than its turn's wait: an
// update goes to the queue, anything else fails as busy and changes nothing; behind a replay
// that is slow, an update fails too, and the row being sent keeps its body.
TEST_F(OfflineViewTest, AChangeThatCannotHaveItsTurnIsQueuedOrRefusedNeverLeftWaiting) {
    await(repo->sync());
    const VaultItem item = itemOf(*repo, QStringLiteral("cipher-4"));
    const VaultItem replayed = itemOf(*repo, QStringLiteral("cipher-5"));
    struct Case {
        const char* name;
        bool behindReplay;
        std::function<QCoro::Task<>()> change;
        const char* outcome; // "queued", or the failure's code
    };
    const std::vector<Case> cases{
        {"update behind the download", false,
         [&] { return repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("Behind")})); }, "queued"},
        {"create behind the download", false,
         [&]() -> QCoro::Task<> { co_await repo->createCipher(newLogin(QStringLiteral("New"))); },
         "vault_busy"},
        {"trash behind the download", false, [&] { return repo->softDeleteCipher(item.id); }, "vault_busy"},
        {"folder behind the download", false,
         [&]() -> QCoro::Task<> { co_await repo->createFolder(QStringLiteral("F")); }, "vault_busy"},
        {"update behind the replay", true,
         [&] { return repo->saveCipher(copyItemWith(replayed, {.name = QStringLiteral("Behind")})); },
         "vault_busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        if (c.behindReplay) {
            offline = true;
            await(repo->saveCipher(copyItemWith(replayed, {.name = QStringLiteral("Being replayed")})));
            offline = false;
        }
        const QString slow = c.behindReplay ? "/api/ciphers/" + replayed.id : QStringLiteral("/api/sync");
        (c.behindReplay ? items.updateDelayMs : items.syncDelayMs) = 1500;
        test::Started<SyncResult> sync(repo->sync());
        test::spinUntil([&] { return !server.requestsTo(slow).empty(); });
        const int before = queued();
        test::Started<> change(c.change());
        clock->advance(VaultRepo::kChangeTurnWaitMs);
        test::spinUntil([&] { return change.done(); }, 1000);
        EXPECT_FALSE(sync.done());
        const Failure failure = test::failureOf([&] { change.result(); });
        EXPECT_EQ(failure.code.isEmpty() ? QStringLiteral("queued") : failure.code, c.outcome);
        EXPECT_EQ(queued(), before + (QString(c.outcome) == "queued" ? 1 : 0));
        sync.result();
        items.updateDelayMs = items.syncDelayMs = 0;
        if (c.behindReplay) {
            // The row was sent as it was queued, and nothing of the refused change.
            const auto sent = server.requestsTo(slow);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(
                crypto->decryptString(QString::fromStdString(sent[0].json()["name"].get<std::string>())),
                "Being replayed");
        }
    }
    EXPECT_TRUE(server.requestsTo("/api/ciphers").empty()); // no create went out
}

namespace {

// The server's addresses before and after a change of the settings, as typed: 127.0.0.1 and
// localhost are the one fake server.
enum class Address { none, numeric, named };

struct AddressChange {
    const char* name;
    Address internalBefore, externalBefore, internalAfter, externalAfter;
};

void PrintTo(const AddressChange& change, std::ostream* os) {
    *os << change.name;
}

class AddressChangeTest : public OfflineViewTest, public ::testing::WithParamInterface<AddressChange> {
protected:
    std::optional<QString> typed(Address a) const {
        if (a == Address::none) {
            return std::nullopt;
        }
        return QStringLiteral("http://%1:%2")
            .arg(a == Address::numeric ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost"))
            .arg(server.port());
    }
    // The addresses stored, and the client going to the one the app tries first.
    void configure(Address internal, Address external) {
        store->values.remove(QStringLiteral("server_internal_url"));
        if (const auto i = typed(internal)) {
            store->values.insert(QStringLiteral("server_internal_url"), *i);
        }
        store->values.insert(QStringLiteral("server_external_url"), *typed(external));
        base = typed(internal).value_or(*typed(external));
    }
    void editOffline(VaultRepo& from, const QString& notes) {
        offline = true;
        await(from.saveCipher(copyItemWith(itemOf(from, QStringLiteral("cipher-1")), {.notes = notes})));
        EXPECT_EQ(queued(), 1);
    }
    // Offline after a restart the edit is shown and counted; online it is sent once.
    void shownThenSentOnce(const QString& notes, std::size_t putsBefore) {
        auto restarted = restart();
        const SyncResult shown = await(restarted->sync());
        EXPECT_TRUE(shown.fromCache);
        EXPECT_EQ(shown.pendingWrites, 1);
        EXPECT_EQ(itemOf(*restarted, QStringLiteral("cipher-1")).notes, notes);
        offline = false;
        const SyncResult back = await(restarted->sync());
        EXPECT_FALSE(back.fromCache);
        EXPECT_EQ(back.pendingWrites, 0);
        EXPECT_EQ(requestsTo(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/cipher-1")).size(),
                  putsBefore + 1);
        EXPECT_EQ(onServer(QStringLiteral("cipher-1")).notes, notes);
        repo = restarted;
    }
};

} // namespace

// One account on one server keeps its queued edit and its offline copy whichever of the server's
// addresses is configured: respelled, or the internal one added or dropped, in the session that
// queued it and after the next sign-in at the address now configured.
TEST_P(AddressChangeTest, TheQueuedEditAndTheOfflineCopyStayWithTheAccount) {
    const AddressChange change = GetParam();
    store->values.insert(QStringLiteral("refresh_token"), QStringLiteral("refresh-1"));
    configure(change.internalBefore, change.externalBefore);
    await(repo->sync());
    editOffline(*repo, QStringLiteral("Queued in the first session"));
    configure(change.internalAfter, change.externalAfter);
    shownThenSentOnce(QStringLiteral("Queued in the first session"), 0);

    editOffline(*repo, QStringLiteral("Queued in the next session"));
    store->values.insert(QStringLiteral("refresh_token"), QStringLiteral("refresh-2"));
    shownThenSentOnce(QStringLiteral("Queued in the next session"), 1);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressChangeTest,
                         ::testing::Values(AddressChange{"NumericRespelledNamed", Address::none,
                                                         Address::numeric, Address::none, Address::named},
                                           AddressChange{"NamedRespelledNumeric", Address::none,
                                                         Address::named, Address::none, Address::numeric},
                                           AddressChange{"InternalAdded", Address::none, Address::numeric,
                                                         Address::named, Address::numeric},
                                           AddressChange{"InternalDropped", Address::named, Address::numeric,
                                                         Address::none, Address::numeric}),
                         [](const ::testing::TestParamInfo<AddressChange>& p) {
                             return std::string(p.param.name);
                         });
