// Work on the vault that overlaps: changes during a sync, a lock during a load or a
// background decryption, edits during a reload. Each test starts the first piece of work,
// spins the event loop until it has reached the point that matters, and only then starts the
// second.
#include "tests/session/vault_fixture.h"

#include "platform/app_error.h"

using namespace kelvory;
using test::await;
using test::FakeReply;
using test::RecordedRequest;
using test::spinUntil;
using test::Started;

namespace {

// Passed to reviseEveryCipher ahead of a second sync. A PUT that carries this date was built from
// the copy that sync brought, not from one read earlier.
const QString kNewRevision = QStringLiteral("2026-02-02T00:00:00.000Z");

class VaultOverlapTest : public test::VaultFixture {
protected:
    // The default argument also makes this the default constructor, which TEST_F needs because the
    // class it generates passes no arguments. Derived fixtures pass their own item count.
    explicit VaultOverlapTest(int items = 6) : VaultFixture(items) {}

    // Requests are counted from the start of the test, so a test that has already synced once must
    // ask for a count of 2 to see the next download.
    bool received(const QString& method, const QString& path, std::size_t count = 1) const {
        return requestsTo(method, path).size() >= count;
    }
    // The download is answered only after this long.
    void slowDownload(int delayMs) {
        FakeReply reply;
        // The body is serialised here, so a change made to vault.reply after this call is not in
        // the delayed answer.
        reply.body = QByteArray::fromStdString(vault.reply.dump());
        reply.delayMs = delayMs;
        server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), reply);
    }
    // The value has to be a JSON string. Text that cannot be decrypted comes back as an empty
    // string, so the comparison in the test fails and shows it.
    QString decryptedText(const OrderedJson& value) const {
        return crypto->decryptString(QString::fromStdString(value.get<std::string>())).value_or(QString());
    }
};

// Large enough that the reply is read on a worker and the caches are filled in slices.
class LargeVaultOverlapTest : public VaultOverlapTest {
protected:
    LargeVaultOverlapTest() : VaultOverlapTest(1500) {}
};

class NotifierOverlapTest : public VaultOverlapTest {
protected:
    explicit NotifierOverlapTest(int items = 6) : VaultOverlapTest(items) {}
    std::shared_ptr<VaultNotifier> vaultState = makeNotifier();
    // Null unless the vault is loaded, so a condition that is polled while a load runs has to test
    // the pointer before reading through it.
    LoadedStatePtr loaded() const { return vaultState->currentLoadedState(); }
    // The end of loadVault is not the end of decryption: items are still filled in the background
    // until whenDecrypted completes. Tests that interrupt that run await loadVault alone.
    void loadFully() {
        await(vaultState->loadVault());
        await(vaultState->whenDecrypted());
    }
    // The event loop is not spun between these two calls, so a load suspended on this thread
    // resumes only after both have been made.
    void lock() {
        crypto->wipeKeys();
        vaultState->clearVaultOnLock();
    }
};

// Every batch of the background run is published: each seems to take a second.
class BatchedNotifierOverlapTest : public NotifierOverlapTest {
protected:
    BatchedNotifierOverlapTest() : NotifierOverlapTest(120) {
        // Replaces the notifier that the base class initialiser has already made. This has to
        // happen before a load, as state and background work belong to one notifier.
        vaultState = makeNotifier(nullptr, std::make_shared<test::SteppingClock>(1000));
    }
};

} // namespace

TEST_F(LargeVaultOverlapTest, ASaveDuringASyncWaitsForItAndIsBuiltFromTheCopyItBrought) {
    await(repo->sync());
    // Read before the revision dates change, so the edit below starts from an outdated copy. The
    // new date in the PUT can then come only from the repository's own data.
    const VaultItem item = *repo->loadItemDetailFromRepo("cipher-2");
    reviseEveryCipher(kNewRevision);
    std::optional<bool> putDuringSync;
    std::unique_ptr<Started<SyncResult>> syncing;
    server.route("PUT", "/api/ciphers/cipher-2", [&](const RecordedRequest&) {
        // Evaluated at the moment the PUT arrives, which is what proves the order; a check after
        // both have ended could not. The handler dereferences syncing, so the save may start only
        // once syncing is set.
        putDuringSync = !syncing->done();
        return FakeReply::json(200, cipherById("cipher-2"));
    });

    syncing = std::make_unique<Started<SyncResult>>(repo->sync());
    std::unique_ptr<Started<>> saving;
    QStringList missed; // listed items the repository could not give while the sync ran
    // The condition also drives the test: each pass probes the repository, starts the save once,
    // and ends the wait when both pieces of work are done.
    spinUntil([&] {
        if (!syncing->done()) {
            // The first, the edited and the last of the 1500 items. The refill runs in slices, so
            // a cache emptied before it is refilled would show up as a miss on one of these
            // passes.
            for (const QString id : {"cipher-0", "cipher-2", "cipher-1499"}) {
                if (!repo->loadItemDetailFromRepo(id)) {
                    missed << id;
                }
            }
        }
        // The opening sync made the first GET, so the second one belongs to the running sync.
        // Testing saving first keeps later passes from starting another save.
        if (!saving && received("GET", "/api/sync", 2)) {
            saving = std::make_unique<Started<>>(
                repo->saveCipher(copyItemWith(item, {.notes = QStringLiteral("edited during the sync")})));
        }
        return syncing->done() && saving && saving->done();
    });
    EXPECT_EQ(syncing->result().entries.size(), 1500);
    saving->result();

    EXPECT_TRUE(missed.isEmpty()) << missed.join(' ').toStdString();
    ASSERT_TRUE(putDuringSync.has_value());
    EXPECT_FALSE(*putDuringSync) << "the save went out while the sync ran";
    const auto puts = requestsTo("PUT", "/api/ciphers/cipher-2");
    ASSERT_EQ(puts.size(), 1u);
    // Below, value() falls back to JSON null for an absent key, so a body without the revision
    // date fails the comparison and does not throw.
    const OrderedJson body = OrderedJson::parse(puts[0].body.toStdString());
    // The update form of the copy the sync brought, never the new-item form.
    EXPECT_EQ(body.value("lastKnownRevisionDate", OrderedJson()), kNewRevision.toStdString());
    EXPECT_TRUE(body.contains("passwordHistory"));
    EXPECT_EQ(decryptedText(body["notes"]), "edited during the sync");
}

TEST_F(LargeVaultOverlapTest, TheFillAfterALoadGivesEachItemOnceAndAnItemSavedMeanwhileAsSaved) {
    // A save made between the list and the fill changes one copy: the fill must give that
    // item as saved and every other one once.
    const SyncResult first = await(repo->sync());
    ASSERT_EQ(first.entries.size(), 1500);
    echoUpdates("cipher-700");
    const VaultItem item = *repo->loadItemDetailFromRepo("cipher-700");
    await(repo->saveCipher(copyItemWith(item, {.notes = QStringLiteral("saved before the fill")})));

    // The ids come from the list made before the save, so the fill is asked for cipher-700 as it
    // was listed then and has to find the newer copy itself.
    QStringList ids;
    for (const auto& e : first.entries) {
        ids << e.id;
    }
    QHash<QString, int> seen;
    std::optional<VaultItem> saved;
    std::optional<VaultItem> other;
    // Called once for each batch, so the results are gathered in variables outside it. These and
    // the function itself must outlive the awaited run below.
    std::function<void(VaultRepo::DecryptedItems, VaultRepo::SearchKeys)> onBatch =
        [&](VaultRepo::DecryptedItems batch, VaultRepo::SearchKeys) {
            const ItemMap items = ItemMap().insertAll(std::move(batch));
            for (const QString& id : items.keys()) {
                ++seen[id];
            }
            if (const VaultItem* found = items.find("cipher-700")) {
                // Copied, because found points into items, which is destroyed when this call
                // returns.
                saved = *found;
            }
            if (const VaultItem* found = items.find("cipher-1499")) {
                other = *found;
            }
        };
    await(repo->decryptAllInBackground(ids, onBatch));
    // Both checks are needed: the size finds items left out, which have no counter at all, and the
    // counters find items given in more than one batch. Iterating a QHash this way yields its
    // values, here the counts.
    EXPECT_EQ(seen.size(), 1500);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->notes, "saved before the fill");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->login->password, "pw-1499");
}

TEST_F(VaultOverlapTest, ASyncThatKeepsItsTurnHoldsTheChangesAskedForUntilTheTurnGoes) {
    await(repo->sync());
    echoUpdates("cipher-2");
    const VaultItem item = *repo->loadItemDetailFromRepo("cipher-2");
    // With true, the finished sync hands its turn to the caller inside the result. Changes stay
    // held back for as long as synced.turn is set.
    SyncResult synced = await(repo->sync(true));
    ASSERT_TRUE(synced.turn);
    Started<> saving(repo->saveCipher(copyItemWith(item, {.notes = QStringLiteral("after the list")})));
    QElapsedTimer waited;
    waited.start();
    // Spinning for 200 ms, not sleeping, gives the save every chance to proceed; a blocked event
    // loop would make the two checks below pass for the wrong reason.
    spinUntil([&] { return waited.elapsed() > 200; });
    EXPECT_FALSE(saving.done());
    EXPECT_FALSE(received("PUT", "/api/ciphers/cipher-2")) << "the save went out before the list was shown";

    synced.turn.reset();
    spinUntil([&] { return saving.done(); });
    saving.result();
    EXPECT_TRUE(received("PUT", "/api/ciphers/cipher-2"));
    // Without being asked, a sync lets its turn go when it returns.
    EXPECT_FALSE(await(repo->sync()).turn);
}

TEST_F(VaultOverlapTest, AnEditQueuedWhileTheReplaySendsAnOlderEditOfTheSameItemIsKept) {
    await(repo->sync());
    const VaultItem item = *repo->loadItemDetailFromRepo("cipher-2");
    offline = true;
    // Made offline, this edit goes into the write queue, and the sync started below replays it.
    await(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("First edit")})));
    offline = false;
    server.route("PUT", "/api/ciphers/cipher-2", [this](const RecordedRequest&) {
        FakeReply r = FakeReply::json(200, cipherById("cipher-2"));
        // Keeps the replayed PUT unanswered for 200 ms, the window in which the second edit is
        // queued.
        r.delayMs = 200;
        return r;
    });

    Started<SyncResult> syncing(repo->sync()); // its client reaches the server
    // Going offline before the PUT has arrived could stop the replay itself, and the two edits
    // would then not overlap.
    spinUntil([&] { return received("PUT", "/api/ciphers/cipher-2"); });
    offline = true; // the second edit cannot: it is queued
    Started<> saving(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("Second edit")})));
    spinUntil([&] { return syncing.done() && saving.done(); });
    syncing.result();
    saving.result();

    const auto queue = await(database->readWriteQueue());
    // When the replay of the first edit ends, it must remove that edit alone. An empty queue would
    // mean the second edit was lost with it; two entries would mean the sent edit stayed.
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].cipherId, "cipher-2");
    EXPECT_EQ(queue[0].payload["changed"]["name"], "Second edit");
}

TEST_F(NotifierOverlapTest, ALockDuringALoadKeepsTheVaultEmpty) {
    // Locked once the download is decrypted and cached, before the load has shown it.
    Started<> loading(vaultState->loadVault());
    // An item the repository can give marks the moment after caching. The done() test ends the
    // wait if the load finishes without reaching it.
    spinUntil([&] { return loading.done() || repo->loadItemDetailFromRepo("cipher-0"); });
    lock();
    spinUntil([&] { return loading.done(); });
    loading.result();
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(vaultState->state()));
    // Checked again after the background work, which could otherwise publish items into the vault
    // after the load itself has returned.
    await(vaultState->whenDecrypted());
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(vaultState->state()));
}

TEST_F(BatchedNotifierOverlapTest, ALockDuringTheBackgroundDecryptionStopsItBeforeItFillsAnything) {
    await(vaultState->loadVault());
    // At least 50 of the 120 items are shown, so the run has published batches before the lock
    // comes.
    spinUntil([&] { return loaded() && loaded()->items.size() >= 50; });
    lock();
    await(vaultState->whenDecrypted());
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(vaultState->state()));
    // The run did not go on with its key copies: no later item was decrypted into a cache.
    for (int i = 0; i < 120; ++i) {
        // Covers the ids filled before the lock as well as the later ones: the former must have
        // been dropped, the latter not added.
        const QString id = QStringLiteral("cipher-%1").arg(i);
        EXPECT_FALSE(repo->loadItemDetailFromRepo(id)) << id.toStdString();
    }
}

TEST_F(NotifierOverlapTest, ALockedVaultHoldsNoPlaintextAndASignOutLeavesNothingToTheNextAccount) {
    loadFully();
    ASSERT_TRUE(await(vaultState->getItemDetail("cipher-3")));
    lock();
    EXPECT_TRUE(std::holds_alternative<VaultEmptyState>(vaultState->state()));
    for (int i = 0; i < 6; ++i) {
        const QString id = QStringLiteral("cipher-%1").arg(i);
        EXPECT_FALSE(repo->loadItemDetailFromRepo(id)) << id.toStdString();
    }
    // The encrypted copy stays: unlocking again loads the vault offline.
    crypto->setMasterKey(vault.masterKey);
    // With the server out of reach, this load can be served only from the local encrypted copy,
    // which is why fromCache must be true.
    offline = true;
    loadFully();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(loaded()->fromCache);
    EXPECT_EQ(loaded()->items.find("cipher-3")->login->password, "pw-3");

    // Signed out, another account whose server happens to use the same ids and revision dates
    // sees its own items, none of the first account's.
    await(vaultState->logoutVault());
    test::GeneratedVault other = test::generateVault(0);
    for (int i = 0; i < 6; ++i) {
        // Same ids and same revision dates, but other names and another master key. A cache entry
        // left over and matched by id and date would show the first account's item here.
        other.reply["ciphers"].push_back(other.loginCipher(
            QStringLiteral("cipher-%1").arg(i), QStringLiteral("Other %1").arg(i), "u", "p",
            "https://o.example",
            QString::fromStdString(vault.reply["ciphers"][i]["revisionDate"].get<std::string>())));
    }
    // Must follow the loop, which still reads the first account's revision dates, and precede
    // serveReply and setMasterKey, which are to work with the new vault.
    vault = std::move(other);
    serveReply();
    store->values.remove("vault_profile_key");
    crypto->setMasterKey(vault.masterKey);
    offline = false;
    loadFully();
    ASSERT_TRUE(loaded());
    ASSERT_EQ(loaded()->entries.size(), 6);
    for (const auto& e : loaded()->entries) {
        EXPECT_TRUE(e.name.startsWith("Other ")) << e.name.toStdString();
    }
}

TEST_F(NotifierOverlapTest, EditsDuringAReloadAreSavedAndShown) {
    loadFully();
    echoUpdates("cipher-4");
    echoUpdates("cipher-1");
    // Holds the reload's download back for 200 ms, so both edits below start while it is still
    // waiting.
    slowDownload(200);
    const VaultItem edited =
        copyItemWith(*loaded()->items.find("cipher-4"), {.name = QStringLiteral("Renamed")});

    Started<> reloading(vaultState->loadVault());
    // The vault stays on screen while it reloads.
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(loaded()->reloading);
    Started<> updating(vaultState->updateItem(edited));
    Started<> toggling(vaultState->toggleFavorite("cipher-1"));
    spinUntil([&] { return reloading.done() && updating.done() && toggling.done(); });
    reloading.result();
    updating.result();
    toggling.result();
    // The background fill after the reload could put the downloaded copies back over the edits, so
    // the final state is read only once it has ended.
    await(vaultState->whenDecrypted());

    const auto renamed = requestsTo("PUT", "/api/ciphers/cipher-4");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(decryptedText(renamed[0].json()["name"]), "Renamed");
    const auto favourite = requestsTo("PUT", "/api/ciphers/cipher-1");
    ASSERT_EQ(favourite.size(), 1u);
    EXPECT_TRUE(favourite[0].json()["favorite"].get<bool>());

    const auto s = loaded();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->reloading);
    EXPECT_EQ(s->items.find("cipher-4")->name, "Renamed");
    EXPECT_TRUE(s->items.find("cipher-1")->favorite);
    // The list entries and the decrypted items are separate data, so an edit has to reach both;
    // the checks above looked only at the items.
    for (const auto& e : s->entries) {
        if (e.id == "cipher-4") {
            EXPECT_EQ(e.name, "Renamed");
        }
        if (e.id == "cipher-1") {
            EXPECT_TRUE(e.favorite);
        }
    }
}

TEST_F(NotifierOverlapTest, AChangeWithoutALoadedVaultFailsWithACode) {
    const VaultItem item = VaultItem::createNew(CipherType::login, DateTime::utcFromFields(2026, 1, 1));
    // Each call is wrapped in a function so that it starts inside the try block below, one at a
    // time, with its name at hand for the failure message.
    const std::vector<std::pair<const char*, std::function<QCoro::Task<>()>>> changes{
        {"updateItem", [&] { return vaultState->updateItem(item); }},
        {"toggleFavorite", [&] { return vaultState->toggleFavorite("cipher-1"); }},
        {"moveManyToTrash", [&] { return vaultState->moveManyToTrash(); }},
        {"deleteSelectedPermanently", [&] { return vaultState->deleteSelectedPermanently(); }},
        {"renameFolderInVault", [&] { return vaultState->renameFolderInVault("folder-0", "x"); }},
        {"deleteFolderInVault", [&] { return vaultState->deleteFolderInVault("folder-0"); }},
        {"deleteCollectionInVault", [&] { return vaultState->deleteCollectionInVault("org", "c"); }},
    };
    for (const auto& [name, change] : changes) {
        try {
            await(change());
            ADD_FAILURE() << name << " ended without a result";
        } catch (const AppError& e) {
            EXPECT_EQ(e.code(), "vault_not_loaded") << name;
        }
    }
    // The changes must be refused before any request is sent, not after the server has answered.
    EXPECT_TRUE(server.requests().empty());

    loadFully();
    try {
        // With a vault loaded, an unknown id gets a code of its own, so callers can tell it from a
        // vault that is not loaded.
        await(vaultState->toggleFavorite("no-such-item"));
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "item_not_found");
    }
}

TEST_F(NotifierOverlapTest, AChangeTheServerTookIsReportedDoneWhenALocalStepFails) {
    loadFully();
    echoUpdates("cipher-4");
    server.route("POST", "/api/ciphers", [](const RecordedRequest& r) {
        OrderedJson c = OrderedJson::parse(r.body.toStdString());
        c["id"] = "created-1";
        c["revisionDate"] = "2026-03-01T00:00:00.000Z";
        return FakeReply::json(200, c);
    });
    // The count of queued writes can no longer be read.
    await(await(database->openCacheDatabase())->execute(QStringLiteral("DROP TABLE write_queue")));

    VaultItem note = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
    note.name = QStringLiteral("New note");
    const VaultItem created = await(vaultState->createItem(note));
    EXPECT_EQ(created.id, "created-1");
    EXPECT_EQ(loaded()->selectedItemId, "created-1");

    await(vaultState->updateItem(copyItemWith(*loaded()->items.find("cipher-4"), {.name = "Renamed"})));
    EXPECT_EQ(loaded()->items.find("cipher-4")->name, "Renamed");
    // The failed local step must not leave the vault marked busy, nor, as the counts below show,
    // cause the change to be sent a second time.
    EXPECT_FALSE(loaded()->busy);
    EXPECT_EQ(requestsTo("POST", "/api/ciphers").size(), 1u);
    EXPECT_EQ(requestsTo("PUT", "/api/ciphers/cipher-4").size(), 1u);
}

TEST_F(NotifierOverlapTest, EachKindOfChangeKeepsItsBusyFlagUntilItsOwnChangeEnds) {
    loadFully();
    server.route("PUT", "/api/ciphers/cipher-4", [this](const RecordedRequest&) {
        FakeReply r = FakeReply::json(200, cipherById("cipher-4"));
        r.delayMs = 100;
        return r;
    });
    server.route("POST", "/api/ciphers", [](const RecordedRequest& r) {
        OrderedJson c = OrderedJson::parse(r.body.toStdString());
        c["id"] = "created-1";
        c["revisionDate"] = "2026-03-01T00:00:00.000Z";
        FakeReply reply = FakeReply::json(200, c);
        // The create waits for the update, so it ends about 400 ms after the start, against 100 ms
        // for the update. Even if both were sent at once, some 200 ms would remain for the checks
        // between them.
        reply.delayMs = 300;
        return reply;
    });
    VaultItem note = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
    note.name = QStringLiteral("New note");

    // Started before the create so that it takes the first turn. Both flags are checked straight
    // after, without spinning, so they must be set as soon as the calls are made.
    Started<> updating(
        vaultState->updateItem(copyItemWith(*loaded()->items.find("cipher-4"), {.name = "Renamed"})));
    Started<VaultItem> creating(vaultState->createItem(note));
    EXPECT_TRUE(loaded()->isBusy(VaultOperation::update));
    EXPECT_TRUE(loaded()->isBusy(VaultOperation::create));

    // The create waits for the update's turn; the update ending must not clear its flag.
    spinUntil([&] { return updating.done(); });
    updating.result();
    // The checks below mean something only while the create is still running. The overall busy
    // flag must then stay true although the update's own flag has gone.
    ASSERT_FALSE(creating.done());
    EXPECT_TRUE(loaded()->busy);
    EXPECT_FALSE(loaded()->isBusy(VaultOperation::update));
    EXPECT_TRUE(loaded()->isBusy(VaultOperation::create));

    spinUntil([&] { return creating.done(); });
    EXPECT_EQ(creating.result().id, "created-1");
    EXPECT_FALSE(loaded()->busy);
    EXPECT_EQ(loaded()->busyOperations, 0u);
}
