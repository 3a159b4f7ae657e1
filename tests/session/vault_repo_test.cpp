/*
 * Checks how the vault repository syncs, caches, queues and replays changes against a fake HTTP
 * server, by what the caller gets back, what requests the server recorded and what the local
 * database holds afterwards. A typical test syncs first, because an update needs the server's copy
 * of the item and an offline sync needs a cached reply. It then flips the shared offline flag or
 * changes a route, and syncs again. The two-account tests swap the token, the keys and the server
 * address under one repository and one database. The last test works on the in-memory caches
 * alone, without a server.
 */
#include "tests/session/vault_fixture.h"

#include "core/attachment_crypto.h"
#include "core/enc_string.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/run_for.h"
#include "tests/support/creates_kept.h"
#include "tests/support/eventually.h"
#include "tests/support/failures.h"
#include "tests/support/listed_holder.h"

using namespace kelvory;
using test::await;
using test::FakeReply;
using test::RecordedRequest;

namespace {

class VaultRepoTest : public test::VaultFixture {
protected:
    // Reads one item back through the repository. A missing item is recorded as a test failure
    // with its id, and an empty item is returned so that the caller does not read an empty
    // optional.
    VaultItem decrypted(const QString& id) {
        const auto item = repo->loadItemDetailFromRepo(id);
        EXPECT_TRUE(item) << id.toStdString();
        return item.value_or(VaultItem{});
    }
    // Runs a task to its end and turns its outcome into text, so that a test can compare an error
    // in one line. Tasks that return a value are wrapped in a lambda that awaits them and drops
    // the value. Such a lambda captures by reference and is a temporary, which is enough only
    // because await finishes the task before the calling expression ends.
    QString errorOf(QCoro::Task<> task) {
        try {
            await(std::move(task));
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return QStringLiteral("no error");
    }
};

} // namespace

TEST_F(VaultRepoTest, SyncListsDecryptedEntriesAndFoldersAndCachesTheReplyEncrypted) {
    const SyncResult r = await(repo->sync());
    EXPECT_FALSE(r.fromCache);
    ASSERT_EQ(r.entries.size(), 6);
    EXPECT_EQ(r.entries[1].name, "Item 1");
    EXPECT_EQ(r.entries[1].firstUri, "https://site1.example/login");
    EXPECT_TRUE(r.entries[1].hasPassword);
    EXPECT_EQ(r.entries[0].folderId, "folder-0");
    ASSERT_EQ(r.folders.size(), 4);
    EXPECT_EQ(r.folders[2].name, "Folder 2");
    const auto sent = requestsTo("GET", "/api/sync");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "excludeDomains=true");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    // A sync also puts the profile's protected key into the secret store, in the same protected
    // form in which the server sent it.
    EXPECT_EQ(store->values.value("vault_profile_key"), vault.protectedKey);
    // What the cache keeps is the reply, readable through the database key only.
    const auto cached = await(database->readSyncCache());
    ASSERT_TRUE(cached);
    EXPECT_EQ(OrderedJson::parse(cached->toStdString())["ciphers"].size(), 6u);

    // Nothing changed: equal lists, the same summaries reused.
    const SyncResult again = await(repo->sync());
    ASSERT_EQ(again.entries.size(), 6);
    EXPECT_EQ(again.entries[3].name, r.entries[3].name);
}

// The repository may go while a caller awaits its sync (its container is taken down): the
// caller hears one end, the cancellation, and the sync touches nothing of the repository.
TEST_F(VaultRepoTest, ACallerWhoseSyncLosesItsRepositoryHearsOneCancellation) {
    FakeReply slow;
    slow.body = QByteArray::fromStdString(vault.reply.dump());
    // The delay keeps the sync in flight long enough for the repository to be destroyed between
    // the request's arrival and its reply.
    slow.delayMs = 300;
    server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), slow);
    QObject screen;
    int done = 0;
    std::vector<Failure> failures;
    runFor(
        &screen, repo->sync(), [&](const SyncResult&) { ++done; },
        [&](const Failure& f) { failures.push_back(f); });
    ASSERT_TRUE(test::eventually([&] { return !requestsTo("GET", "/api/sync").empty(); }));
    // A QPointer turns null when its object is destroyed. The null check after the reset therefore
    // proves that the test held the last owner: a pending sync that kept the repository alive
    // would fail there.
    QPointer<VaultRepo> watch(repo.get());
    repo.reset();
    ASSERT_TRUE(watch.isNull());
    ASSERT_TRUE(test::eventually([&] { return done + failures.size() > 0; }));
    // Lets events run for up to another 100 ms, so that a late second callback would be counted
    // before the checks that there was exactly one failure and no result.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(isCancellation(failures.front())) << failures.front().code.toStdString();
}

TEST_F(VaultRepoTest, OfflineFallsBackToTheCacheOnlyForTransportFailures) {
    await(repo->sync());
    offline = true;
    const SyncResult cached = await(repo->sync());
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(cached.entries.size(), 6);

    offline = false;
    // A 500 is an answer from the server, not a lost connection. The sync has to fail with it
    // although a usable cache exists from the first sync, since falling back would hide the
    // server's error.
    server.route("GET", "/api/sync", FakeReply::empty(500));
    EXPECT_TRUE(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()).contains("500"));
}

TEST_F(VaultRepoTest, OfflineWithoutACacheIsNoCacheAndNoTokenIsNotAuthenticated) {
    offline = true;
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()), "Exception: no_cache");
    // The repository is still offline here, and yet the error changes from no_cache to
    // not_authenticated: the missing token is reported ahead of the connection failure and the
    // missing cache.
    store->values.remove("access_token");
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()), "Exception: not_authenticated");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(VaultRepoTest, AnUpdateWhileOfflineIsQueuedAndReplayedOverTheNextDownload) {
    await(repo->sync());
    VaultItem item = decrypted("cipher-2");
    offline = true;
    // Both edits start from the same item read before going offline, so the second one replaces
    // the name of the first instead of building on it.
    await(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("First edit")})));
    await(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("Second edit")})));
    // The two edits of one item make one queued row, with the newest values.
    EXPECT_EQ(await(database->pendingWriteCount()), 1);

    offline = false;
    acceptUpdates("cipher-2");
    const SyncResult r = await(repo->sync());
    EXPECT_TRUE(r.rejectedWrites.isEmpty());
    const auto puts = requestsTo("PUT", "/api/ciphers/cipher-2");
    ASSERT_EQ(puts.size(), 1u);
    const auto body = OrderedJson::parse(puts[0].body.toStdString());
    EXPECT_EQ(crypto->decryptString(QString::fromStdString(body["name"].get<std::string>())), "Second edit");
    EXPECT_EQ(body["lastKnownRevisionDate"], "2026-01-02T03:04:05.000Z");
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
    // The replay went out once the download told the server's state.
    const auto all = server.requests();
    // Guards the index below: with fewer than two requests, the unsigned size() - 2 would wrap
    // round to a huge index.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].path, "/api/sync");
    EXPECT_EQ(all.back().method, "PUT");
}

TEST_F(VaultRepoTest, ReplayKeepsRowsOnOutagesAndReportsDefiniteRefusalsByName) {
    await(repo->sync());
    offline = true;
    for (const QString id : {"cipher-1", "cipher-3", "cipher-4"}) {
        await(repo->saveCipher(copyItemWith(decrypted(id), {.notes = QStringLiteral("offline")})));
    }
    offline = false;
    // One round of the replay: the status that answers cipher-1's update, the rows left in the
    // queue afterwards and the PUTs that went out. With 503 the replay stops at cipher-1, so 1 is
    // sent and all 3 stay. With 400 cipher-1 is dropped and the other two are accepted, so 3 are
    // sent and 0 stay.
    struct Case {
        int firstStatus;
        int kept;
        int sent;
    };
    // 400 refuses the first edit and the replay goes on; 401, 408, 429 and 503 keep it and
    // every later row for the next sync.
    for (const Case c :
         {Case{503, 3, 1}, Case{429, 3, 1}, Case{408, 3, 1}, Case{401, 3, 1}, Case{400, 0, 3}}) {
        // The rounds share one queue, so their order matters. The first four keep all three rows
        // and leave the next round the same start. The 400 round empties the queue and has to come
        // last. Requests are cleared each time so that the PUT count belongs to one round.
        server.clearRequests();
        acceptUpdates("cipher-1", c.firstStatus);
        acceptUpdates("cipher-3");
        acceptUpdates("cipher-4");
        const SyncResult r = await(repo->sync());
        EXPECT_EQ(await(database->pendingWriteCount()), c.kept) << c.firstStatus;
        int puts = 0;
        for (const auto& q : server.requests()) {
            puts += q.method == "PUT" ? 1 : 0;
        }
        EXPECT_EQ(puts, c.sent) << c.firstStatus;
        if (c.firstStatus == 400) {
            ASSERT_EQ(r.rejectedWrites.size(), 1);
            EXPECT_EQ(r.rejectedWrites[0].cipherId, "cipher-1");
            // The refused edit changed only the notes, so the name reported for it is still the
            // one from the download.
            EXPECT_EQ(r.rejectedWrites[0].name, "Item 1");
            EXPECT_EQ(r.rejectedWrites[0].status, 400);
        } else {
            EXPECT_TRUE(r.rejectedWrites.isEmpty());
        }
    }
}

// Two accounts on two servers take turns on one device: a repository whose client goes to the
// signed-in account's server, and sign-in and sign-out as the session does them.
class TwoAccountsTest : public VaultRepoTest {
protected:
    test::FakeVaultServer serverB;
    // Two items against the six of the first vault, so the entry count alone tells whose vault a
    // sync returned.
    test::GeneratedVault vaultB = test::generateVault(2);
    QString baseUrl = server.baseUrl();
    int receiveTimeoutMs = 5000;
    std::shared_ptr<VaultNotifier> vaultState;

    void SetUp() override {
        FakeReply reply;
        reply.body = QByteArray::fromStdString(vaultB.reply.dump());
        serverB.route("GET", "/api/sync", reply);
        // The options are asked for again at each request, so a test can change offline, baseUrl
        // or receiveTimeoutMs and have the next request follow, without making a new repository.
        // Keeping one repository across sign-ins is the point: anything it carried over from one
        // account to the next would show.
        repo = makeRepo(
            [this] {
                HttpClientOptions o;
                // Offline means a loopback port that refuses the connection, so the request fails
                // in transport and never gets an HTTP status.
                o.baseUrl = offline ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort) : baseUrl;
                o.connectTimeoutMs = 2000;
                o.receiveTimeoutMs = receiveTimeoutMs;
                return o;
            },
            clock);
        // The sign-out callback deletes the stored tokens. That is what makes the database see
        // nobody signed in, since its rows belong to the account of the stored token.
        vaultState = makeVaultNotifier(repo, nullptr, clock,
                                       [this]() -> QCoro::Task<> { co_await storage->deleteTokens(); });
        signInA();
    }
    // Switches the device to an account: its token and server address go into the store, its keys
    // into the key store, and the address also to the client options. The master key is set first
    // because the protected user key is opened with it. Token subject and server address together
    // decide whose cache and queue are seen, so both have to be in place before the database is
    // asked.
    void signIn(const QString& user, const test::GeneratedVault& v, const QString& url) {
        store->values.insert(QStringLiteral("access_token"), test::accessTokenFor(user));
        store->values.insert(QStringLiteral("server_internal_url"), url);
        crypto->setMasterKey(v.masterKey);
        crypto->unlockUserKey(v.protectedKey);
        baseUrl = url;
    }
    void signInA() { signIn(QStringLiteral("user-a"), vault, server.baseUrl()); }
    void signInB() { signIn(QStringLiteral("user-b"), vaultB, serverB.baseUrl()); }
    void signOut() {
        await(vaultState->logoutVault());
        // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
        // as failed but goes on.
        ASSERT_FALSE(store->values.contains(QStringLiteral("access_token")));
    }
    // Counts the updates a server received. Queued edits are replayed as PUTs, so 0 on the other
    // account's server means that no edit leaked to it.
    static int puts(const test::FakeVaultServer& on) {
        int n = 0;
        for (const auto& r : on.requests()) {
            n += r.method == "PUT" ? 1 : 0;
        }
        return n;
    }
};

TEST_F(TwoAccountsTest, AnEditQueuedBeforeASignOutWaitsForItsOwnAccountAndServer) {
    await(repo->sync());
    offline = true;
    await(repo->saveCipher(copyItemWith(decrypted("cipher-2"), {.name = QStringLiteral("Edited by A")})));
    EXPECT_EQ(await(database->pendingWriteCount()), 1);
    signOut();
    // The row is hidden, not deleted: the count covers the signed-in account only, and it is 1
    // again once A is back.
    EXPECT_EQ(await(database->pendingWriteCount()), 0); // nobody signed in

    // B, still offline, is not shown A's cached reply; online, B's sync sends nothing of A's.
    signInB();
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()), "Exception: no_cache");
    offline = false;
    const SyncResult b = await(repo->sync());
    EXPECT_EQ(b.entries.size(), 2);
    EXPECT_EQ(b.pendingWrites, 0);
    EXPECT_TRUE(b.rejectedWrites.isEmpty());
    EXPECT_EQ(puts(serverB), 0);
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
    signOut();

    // A's next sign-in sends A's edit to A's server with A's token.
    signInA();
    // The route is in place before the sync, because the replay sends the queued edit within that
    // same call.
    acceptUpdates("cipher-2");
    EXPECT_EQ(await(database->pendingWriteCount()), 1);
    const SyncResult a = await(repo->sync());
    EXPECT_EQ(a.pendingWrites, 0);
    const auto sent = requestsTo("PUT", "/api/ciphers/cipher-2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + test::accessTokenFor(QStringLiteral("user-a")));
    const auto body = OrderedJson::parse(sent[0].body.toStdString());
    EXPECT_EQ(crypto->decryptString(QString::fromStdString(body["name"].get<std::string>())), "Edited by A");
    EXPECT_EQ(puts(serverB), 0);
}

// Two servers can hand out one subject (a fresh install, a restored database): the account of
// each server has a cache and a queue of its own.
TEST_F(TwoAccountsTest, OneSubjectOnTwoServersIsTwoAccountsThatShareNothing) {
    await(repo->sync());
    offline = true;
    await(repo->saveCipher(
        copyItemWith(decrypted("cipher-2"), {.name = QStringLiteral("Edited on server 1")})));
    signOut();
    // The same subject as before, but with the second server's keys and address. Only the address
    // can tell the two accounts apart here, so an account keyed by subject alone would show 1
    // pending write below.
    signIn(QStringLiteral("user-a"), vaultB, serverB.baseUrl());
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()), "Exception: no_cache");
    offline = false;
    const SyncResult b = await(repo->sync());
    EXPECT_EQ(b.entries.size(), 2);
    EXPECT_EQ(b.pendingWrites, 0);
    EXPECT_EQ(puts(serverB), 0);
    signOut();

    signIn(QStringLiteral("user-a"), vault, server.baseUrl());
    acceptUpdates("cipher-2");
    EXPECT_EQ(await(database->pendingWriteCount()), 1);
    await(repo->sync());
    const auto sent = requestsTo("PUT", "/api/ciphers/cipher-2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(crypto->decryptString(QString::fromStdString(sent[0].json()["name"].get<std::string>())),
              "Edited on server 1");
    EXPECT_EQ(puts(serverB), 0);
}

TEST_F(TwoAccountsTest, AnEditWhoseSendFailsAfterASignOutIsQueuedForNobody) {
    await(repo->sync());
    const VaultItem item = decrypted("cipher-2");
    test::SilentServer silent;
    baseUrl = silent.baseUrl();
    // Shortens the wait for an answer that the silent server does not give, from 5000 ms to 400
    // ms, so the save fails soon after the accounts have changed.
    receiveTimeoutMs = 400;
    test::Started<> save(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("Edited by A")})));
    // Waits until the save has connected. Signing out earlier would test a save that had not begun
    // to send, not one whose send fails under another account.
    test::spinUntil([&] { return silent.connections() > 0; });
    signOut();
    signInB();
    // The save ends as vault_locked although B is signed in by then. The failed edit belongs to a
    // session that is over, so it may be queued neither for B nor, as the last count shows, for A.
    EXPECT_EQ(test::failureOf([&] { save.result(); }).code, "vault_locked");
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
    signOut();
    signInA();
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
}

TEST_F(VaultRepoTest, CreatingOfflineFailsWithTheHttpTextAndQueuesNothing) {
    await(repo->sync());
    offline = true;
    VaultItem item = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
    item.name = "New note";
    // Unlike an update, a creation is not kept for later: the caller gets the connection error
    // itself. The detail says "HTTP null" because no status ever arrived.
    const Failure error = test::failureOf([&] { await(repo->createCipher(item)); });
    EXPECT_EQ(error.code, "connection_error");
    EXPECT_TRUE(error.detail.startsWith("HTTP null: ")) << error.detail.toStdString();
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
}

TEST_F(VaultRepoTest, TrashRestoreAndDeletePatchTheCachedReply) {
    await(repo->sync());
    server.route("PUT", "/api/ciphers/delete", FakeReply::empty(200));
    server.route("PUT", "/api/ciphers/cipher-5/restore", FakeReply::empty(200));
    server.route("DELETE", "/api/ciphers/cipher-0", FakeReply::empty(200));
    await(repo->softDeleteCiphers({"cipher-4", "cipher-5"}));
    const auto bulk = requestsTo("PUT", "/api/ciphers/delete");
    ASSERT_EQ(bulk.size(), 1u);
    // Compared as exact text, so the spelling of the key and the order of the ids both count.
    EXPECT_EQ(bulk[0].body, R"({"Ids":["cipher-4","cipher-5"]})");
    await(repo->restoreCipher("cipher-5"));
    await(repo->deleteCipherPermanently("cipher-0"));

    offline = true;
    const SyncResult cached = await(repo->sync());
    // Six items less the deleted cipher-0 leave five, and each index moves down by one: entries[3]
    // is cipher-4 and entries[4] is cipher-5. The list comes from the patched cache, as no sync
    // has run online since the changes.
    ASSERT_EQ(cached.entries.size(), 5);
    EXPECT_EQ(cached.entries[0].id, "cipher-1");
    EXPECT_TRUE(cached.entries[3].deletedDate);  // cipher-4
    EXPECT_FALSE(cached.entries[4].deletedDate); // cipher-5 restored

    // Offline, a move to the trash fails and the cache keeps the item out of the trash.
    EXPECT_NE(errorOf(repo->softDeleteCipher("cipher-1")), "no error");
    EXPECT_FALSE(await(repo->sync()).entries[0].deletedDate);
}

TEST_F(VaultRepoTest, FoldersAreCreatedRenamedAndDeletedWithTheCacheFollowing) {
    await(repo->sync());
    // The answer holds only an id and a revision date, with capitalised keys. The name of the
    // created folder therefore has to come from what the caller asked for.
    server.route("POST", "/api/folders", [](const RecordedRequest&) {
        return FakeReply::json(200, {{"Id", "folder-new"}, {"RevisionDate", "2026-03-01T00:00:00Z"}});
    });
    server.route("DELETE", "/api/folders/folder-0", FakeReply::empty(200));
    const VaultFolder created = await(repo->createFolder("Clients"));
    EXPECT_EQ(created.id, "folder-new");
    EXPECT_EQ(created.name, "Clients");
    const auto post = requestsTo("POST", "/api/folders");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(crypto->decryptString(QString::fromStdString(post[0].json()["name"].get<std::string>())),
              "Clients");

    await(repo->deleteFolder("folder-0"));
    offline = true;
    const SyncResult cached = await(repo->sync());
    // The created folder is kept as the server took it; the deleted one is gone.
    ASSERT_EQ(cached.folders.size(), 4);
    EXPECT_EQ(cached.folders[3].id, "folder-new");
    EXPECT_EQ(cached.folders[3].name, "Clients");
    // The cached reply no longer puts the deleted folder's items in it.
    const auto reply = OrderedJson::parse(await(database->readSyncCache())->toStdString());
    // This item was in folder-0 before the deletion, so a null here shows that the cached reply
    // was patched in its items as well as in its folder list.
    EXPECT_TRUE(reply["ciphers"][0]["folderId"].is_null());
}

TEST_F(VaultRepoTest, AttachmentsRoundTripThroughTheServerInTheWrittenLayout) {
    await(repo->sync());
    QByteArray stored;
    QString storedKey;
    server.route("POST", "/api/ciphers/cipher-1/attachment", [&](const RecordedRequest& r) {
        // Two parts: "key" (the attachment key under the item key) and "data" (the file).
        const QByteArray boundary =
            "--" + r.header("Content-Type")->section("boundary=", 1).remove(QLatin1Char('"')).toUtf8();
        const QList<QByteArray> parts = r.body.split('\n');
        // The content of a part starts after the blank line that ends its headers, hence the 4 for
        // the two line breaks. It ends before the line break that precedes the next boundary.
        // Searching for the boundary and not for a line break matters because encrypted bytes can
        // contain line breaks themselves.
        const qsizetype dataStart = r.body.indexOf("\r\n\r\n", r.body.indexOf("name=\"data\"")) + 4;
        const qsizetype dataEnd = r.body.indexOf("\r\n" + boundary, dataStart);
        stored = r.body.mid(dataStart, dataEnd - dataStart);
        const qsizetype keyStart = r.body.indexOf("\r\n\r\n", r.body.indexOf("name=\"key\"")) + 4;
        storedKey =
            QString::fromUtf8(r.body.mid(keyStart, r.body.indexOf("\r\n" + boundary, keyStart) - keyStart));
        return FakeReply::empty(200);
    });
    const QByteArray file("attached file contents, 38 bytes long!");
    await(repo->uploadAttachment("cipher-1", file, "notes.txt"));
    // Padding always adds between 1 and 16 bytes, so the encrypted part is the next multiple of 16
    // above the file size. For 38 bytes that is 16 * (2 + 1) = 48, and with the 53 bytes of fixed
    // overhead the stored size is 101.
    ASSERT_EQ(stored.size(), 53 + 16 * (file.size() / 16 + 1));
    EXPECT_EQ(stored[0], 2);

    // The key field opens with the item key (the user key here) and opens the file.
    const auto key = crypto->decryptBytes(storedKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(decryptAttachmentBytes(stored, *key), file);

    server.route("GET", "/api/ciphers/cipher-1/attachment/att-1", [&](const RecordedRequest&) {
        FakeReply r;
        r.body = stored;
        r.contentType = "application/octet-stream";
        return r;
    });
    ItemAttachment attachment{"att-1", "notes.txt", file.size(), "38 B",
                              std::make_shared<const SecureBytes>(key->clone())};
    EXPECT_EQ(await(repo->downloadAttachment(attachment, "cipher-1")), file);

    // A file far larger than the item says it is fails as it arrives, not once it is all here.
    server.route("GET", "/api/ciphers/cipher-1/attachment/att-2", [&](const RecordedRequest&) {
        FakeReply r;
        r.body = QByteArray(1024 * 1024, 'x');
        r.contentType = "application/octet-stream";
        return r;
    });
    // The copy still claims 38 bytes while the server sends 1 MiB under its id, so the claimed
    // size is what the download is measured against.
    ItemAttachment oversized = attachment;
    oversized.id = "att-2";
    // Stays empty if the download succeeds, so the comparison below fails in that case too.
    QString code;
    try {
        await(repo->downloadAttachment(oversized, "cipher-1"));
    } catch (const AppError& e) {
        code = e.failure().code;
    }
    EXPECT_EQ(code, "response_too_large");

    attachment.keyBytes.reset();
    EXPECT_EQ(
        errorOf([&]() -> QCoro::Task<> { co_await repo->downloadAttachment(attachment, "cipher-1"); }()),
        "Exception: attachment_key_missing");
    // An item the repository has not seen has no known key: nothing is wrapped or sent.
    server.clearRequests();
    EXPECT_EQ(errorOf(repo->uploadAttachment("unknown-item", file, "x.txt")),
              "Exception: cipher_key_unavailable");
    EXPECT_TRUE(server.requests().empty());
}

// A server that reads an upload and closes without an answer: the upload ends as a transport
// failure when the connection goes, not at its deadline minutes later, and the change turn it
// held is free for the next change at once.
TEST_F(VaultRepoTest, AnUploadWhoseServerClosesWithoutAnAnswerEndsAndLetsTheNextChangeGo) {
    await(repo->sync());
    FakeReply dropped;
    dropped.close = true;
    server.route("POST", "/api/ciphers/cipher-1/attachment", dropped);
    server.route("POST", "/api/folders", [](const RecordedRequest&) {
        return FakeReply::json(200, {{"Id", "folder-new"}, {"RevisionDate", "2026-03-01T00:00:00Z"}});
    });
    const QString failure =
        errorOf(repo->uploadAttachment("cipher-1", QByteArray(64 * 1024, 'a'), "big.bin"));
    EXPECT_NE(failure, "no error");
    EXPECT_FALSE(failure.contains("vault_busy"));
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->createFolder(QStringLiteral("Next")); }()),
              "no error");
}

TEST_F(VaultRepoTest, DeeplyNestedRepliesAreRefusedAndTheCacheIsKept) {
    await(repo->sync());
    // The brackets are balanced, so the text is well-formed JSON and its depth is the only reason
    // to refuse it.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const QByteArray crafted =
        QByteArray::fromStdString(R"({"profile":{},"x":)" + deep + R"(,"ciphers":[]})");
    // Padded past the size parsed on a worker, so both parse paths are covered.
    const QByteArray large = QByteArray::fromStdString(
        R"({"profile":{},"pad":")" + std::string(300 * 1024, 'p') + R"(","x":)" + deep + R"(,"ciphers":[]})");
    for (const QByteArray& body : {crafted, large}) {
        FakeReply reply;
        reply.body = body;
        server.route("GET", "/api/sync", reply);
        EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()), "Exception: json_too_deep");
    }
    // Still six entries: a refused reply must not be written over the last good one.
    EXPECT_EQ(await(repo->loadCachedSync()).entries.size(), 6);

    // A damaged cache file is refused the same way.
    await(database->writeSyncCache(QString::fromLatin1(crafted)));
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->loadCachedSync(); }()),
              "Exception: json_too_deep");
}

TEST_F(VaultRepoTest, AnUpdateWithoutTheServersCopyIsRefusedAndNothingIsSent) {
    await(repo->sync());
    const VaultItem item = decrypted("cipher-2");
    // A fresh repository has not seen the item: sending it would strip it on the server.
    VaultRepo fresh(
        test::holdersList(), storage, crypto, database,
        [this] {
            HttpClientOptions o;
            o.baseUrl = server.baseUrl();
            return std::make_unique<HttpClient>(o);
        },
        clock);
    server.clearRequests();
    // The server would accept this update, so the empty request list below can only come from the
    // refusal.
    acceptUpdates("cipher-2");
    EXPECT_EQ(errorOf(fresh.saveCipher(item)), "Exception: item_not_cached");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
}

TEST_F(VaultRepoTest, ACreationTheServerTookIsReportedDoneWhenItsAnswerDoesNotRead) {
    await(repo->sync());
    // Nothing at all, JSON of the wrong shape, text that is not JSON, and an id of the wrong type.
    // In each case the item already exists on the server, and reporting a failure would invite the
    // user to create it twice.
    const QByteArray answers[] = {"", "[]", "<html>busy</html>", R"({"id": 5})"};
    for (const QByteArray& answer : answers) {
        server.clearRequests();
        server.route("POST", "/api/ciphers", [answer](const RecordedRequest&) {
            FakeReply r;
            r.body = answer;
            return r;
        });
        // Made anew for each answer, so the count of one line below belongs to this creation
        // alone.
        test::LogCapture log;
        VaultItem item = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
        item.name = "New note";
        const VaultItem created = await(repo->createCipher(item));
        EXPECT_EQ(created.name, "New note") << answer.toStdString();
        EXPECT_EQ(requestsTo("POST", "/api/ciphers").size(), 1u);
        ASSERT_EQ(log.lines.size(), 1) << answer.toStdString();
        EXPECT_TRUE(log.lines[0].startsWith("[createCipher] created on the server")) << answer.toStdString();
    }
}

TEST_F(VaultRepoTest, ACipherListSpelledTheSecondWayIsDecryptedWithItsOwnObjects) {
    vault.reply["Ciphers"] = nullptr; // the first spelling present but null
    serveReply();
    const SyncResult r = await(repo->sync());
    ASSERT_EQ(r.entries.size(), 6);
    EXPECT_EQ(r.entries[1].name, "Item 1");
    EXPECT_EQ(decrypted("cipher-1").login->password, "pw-1");
}

TEST(VaultCaches, AFirstLoadsListIsItsSummaryTableAndAChangeOrADeletionWinsOverIt) {
    const auto summary = [](const QString& id, const QString& name) {
        VaultItemSummary s;
        s.id = id;
        s.name = name;
        return s;
    };
    VaultCaches caches;
    // The table is three parts that belong together: summaries, revision dates in the same order,
    // and the position of each id. Looking up "b" gives position 1, hence "name of b" and "r2". A
    // position that did not match both lists would pair an item with another one's name or date.
    caches.replaceAllItems({}, {},
                           {{summary("a", "name of a"), summary("b", "name of b"), summary("c", "name of c")},
                            {"r1", "r2", "r3"},
                            {{"a", 0}, {"b", 1}, {"c", 2}}});
    EXPECT_FALSE(caches.summaries().isEmpty());
    EXPECT_EQ(caches.summaryOf("b")->summary.name, "name of b");
    EXPECT_EQ(caches.summaryOf("b")->revisionDate, "r2");
    EXPECT_FALSE(caches.summaryOf("d"));
    // An item changed or deleted after the load is found as it is now, never as listed.
    caches.setSummary("b", {"r9", summary("b", "renamed")});
    caches.dropItem("a");
    // The lookup handed to a sync has to contain the later changes too: "b" with r9 in place of
    // r2, "a" gone although the table listed it, and "c" still answered from the table.
    const VaultCaches::SummaryLookup taken = caches.summaries(); // what a sync's plan reads
    EXPECT_EQ(taken.find("b")->summary.name, "renamed");
    EXPECT_EQ(taken.find("b")->revisionDate, "r9");
    EXPECT_FALSE(taken.find("a"));
    EXPECT_EQ(taken.find("c")->summary.name, "name of c");
    // A lock: nothing is left to find.
    caches.dropDecrypted();
    EXPECT_TRUE(caches.summaries().isEmpty());
    EXPECT_FALSE(caches.summaryOf("c"));
}
