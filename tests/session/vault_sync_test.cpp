/*
 * Runs a vault repository against fake servers and checks what its sync downloads, caches, queues
 * and replays. A first successful sync usually fills the encrypted cache; a test then flips the
 * shared offline flag, swaps a route or changes the signed-in account, and syncs again. Edits
 * saved while offline become rows in the database's queue, and a later online sync downloads first
 * and sends them afterwards. Results are read from three sides: the returned SyncResult, the
 * requests a server recorded and the database's count of pending writes. Routes have to be set
 * before the sync that uses them, because download and replay happen within one call.
 */
#include "tests/session/vault_repo_fixture.h"

#include "platform/run_for.h"
#include "tests/support/creates_kept.h"
#include "tests/support/eventually.h"
#include "tests/support/failures.h"

using namespace kelvory;
using test::await;
using test::FakeReply;

using VaultSyncTest = test::VaultRepoFixture;

TEST_F(VaultSyncTest, SyncListsDecryptedEntriesAndFoldersAndCachesTheReplyEncrypted) {
    const SyncResult r = await(repo->sync());
    EXPECT_FALSE(r.fromCache);
    // The size checks that stop the test stand ahead of the indexing below, which would otherwise
    // read past the end of a short list.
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
    // The key lands in the store in its protected form, exactly as the vault's profile carries it.
    EXPECT_EQ(store->values.value("vault_profile_key"), vault.protectedKey);
    // What the cache keeps is the reply, readable through the database key only.
    const auto cached = await(database->readSyncCache());
    ASSERT_TRUE(cached);
    // Parsing the text as JSON shows that readSyncCache hands back the decrypted reply, with all
    // six ciphers in it.
    EXPECT_EQ(OrderedJson::parse(cached->toStdString())["ciphers"].size(), 6u);

    // Nothing changed: equal lists, the same summaries reused.
    const SyncResult again = await(repo->sync());
    ASSERT_EQ(again.entries.size(), 6);
    EXPECT_EQ(again.entries[3].name, r.entries[3].name);
}

// The repository may go while a caller awaits its sync (its container is taken down): the
// caller hears one end, the cancellation, and the sync touches nothing of the repository.
TEST_F(VaultSyncTest, ACallerWhoseSyncLosesItsRepositoryHearsOneCancellation) {
    FakeReply slow;
    slow.body = QByteArray::fromStdString(vault.reply.dump());
    // The delay keeps the download open long enough for the repository to be destroyed while the
    // request is still unanswered.
    slow.delayMs = 300;
    server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), slow);
    // The receiver of both callbacks is separate from the repository and outlives it, so the
    // outcome can still be delivered after the reset.
    QObject screen;
    int done = 0;
    std::vector<Failure> failures;
    runFor(
        &screen, repo->sync(), [&](const SyncResult&) { ++done; },
        [&](const Failure& f) { failures.push_back(f); });
    // Waiting until the server has seen the request makes sure the reset hits a running sync and
    // not one that has yet to start.
    ASSERT_TRUE(test::eventually([&] { return !requestsTo("GET", "/api/sync").empty(); }));
    // A QPointer turns null only when the object is really destroyed, so this also catches a sync
    // that keeps its repository alive through a reference of its own.
    QPointer<VaultRepo> watch(repo.get());
    repo.reset();
    ASSERT_TRUE(watch.isNull());
    ASSERT_TRUE(test::eventually([&] { return done + failures.size() > 0; }));
    // Events still pending after the first outcome are processed too, so that a second callback
    // would show up in the counts.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(isCancellation(failures.front())) << failures.front().code.toStdString();
}

// The same cache is present in both halves. Without a connection it stands in for the reply, while
// a 500 is an answer from the server and surfaces as an error.
TEST_F(VaultSyncTest, OfflineFallsBackToTheCacheOnlyForTransportFailures) {
    await(repo->sync());
    offline = true;
    const SyncResult cached = await(repo->sync());
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(cached.entries.size(), 6);

    offline = false;
    server.route("GET", "/api/sync", FakeReply::empty(500));
    EXPECT_TRUE(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()).contains("500"));
}

TEST_F(VaultSyncTest, OfflineWithoutACacheIsNoCacheAndNoTokenIsNotAuthenticated) {
    offline = true;
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()), "Exception: no_cache");
    // The flag stays offline and the cache stays empty, so getting not_authenticated instead of
    // no_cache shows that the missing token is noticed first.
    store->values.remove("access_token");
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->sync(); }()), "Exception: not_authenticated");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(VaultSyncTest, AnUpdateWhileOfflineIsQueuedAndReplayedOverTheNextDownload) {
    await(repo->sync());
    // Both edits are copies of this one downloaded item, so the second replaces the first in the
    // queue and does not build on it.
    VaultItem item = decrypted("cipher-2");
    offline = true;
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
    // The index below is unsigned: with a single request, size() - 2 would wrap round to a huge
    // number.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].path, "/api/sync");
    EXPECT_EQ(all.back().method, "PUT");
}

TEST_F(VaultSyncTest, ReplayKeepsRowsOnOutagesAndReportsDefiniteRefusalsByName) {
    await(repo->sync());
    offline = true;
    // Each item gets one queued row. Only the notes change, which is why the refusal further down
    // still reports the name Item 1.
    for (const QString id : {"cipher-1", "cipher-3", "cipher-4"}) {
        await(repo->saveCipher(copyItemWith(decrypted(id), {.notes = QStringLiteral("offline")})));
    }
    offline = false;
    // firstStatus is the server's answer to the edit of cipher-1, kept the rows left in the queue
    // after the sync, and sent the PUT requests that went out.
    struct Case {
        int firstStatus;
        int kept;
        int sent;
    };
    // 400 refuses the first edit and the replay goes on; 401, 408, 429 and 503 keep it and
    // every later row for the next sync.
    for (const Case c :
         {Case{503, 3, 1}, Case{429, 3, 1}, Case{408, 3, 1}, Case{401, 3, 1}, Case{400, 0, 3}}) {
        // Requests of the previous case are forgotten, so the PUT count below belongs to this
        // status alone.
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
            EXPECT_EQ(r.rejectedWrites[0].name, "Item 1");
            EXPECT_EQ(r.rejectedWrites[0].status, 400);
        } else {
            EXPECT_TRUE(r.rejectedWrites.isEmpty());
        }
    }
}

// Two accounts on two servers take turns on one device: a repository whose client goes to the
// signed-in account's server, and sign-in and sign-out as the session does them.
class TwoAccountsTest : public test::VaultRepoFixture {
protected:
    test::FakeVaultServer serverB;
    // Two items against the six of the first vault: the entry count alone tells whose reply a sync
    // returned.
    test::GeneratedVault vaultB = test::generateVault(2);
    // The options function given to makeRepo reads this address, the timeout and the offline flag
    // each time it is called, so a test can redirect the repository without building a new one.
    QString baseUrl = server.baseUrl();
    int receiveTimeoutMs = 5000;
    std::shared_ptr<VaultNotifier> vaultState;

    void SetUp() override {
        FakeReply reply;
        reply.body = QByteArray::fromStdString(vaultB.reply.dump());
        serverB.route("GET", "/api/sync", reply);
        repo = makeRepo(
            [this] {
                HttpClientOptions o;
                // Being offline means dialling a closed local port: the connection fails as a
                // transport error and no server records a request.
                o.baseUrl = offline ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort) : baseUrl;
                o.connectTimeoutMs = 2000;
                o.receiveTimeoutMs = receiveTimeoutMs;
                return o;
            },
            clock);
        // The last argument is what logoutVault uses to remove the tokens; signOut checks that the
        // access token is gone afterwards.
        vaultState = makeVaultNotifier(repo, nullptr, clock,
                                       [this]() -> QCoro::Task<> { co_await storage->deleteTokens(); });
        signInA();
    }
    // Puts token, server address, keys and client address in place together. The master key has to
    // be set before unlockUserKey, which is given only the protected key and needs the master key
    // to open it.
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
        ASSERT_FALSE(store->values.contains(QStringLiteral("access_token")));
    }
    // Counts PUT requests on any path, so zero means that no edit of any item reached that server.
    static int puts(const test::FakeVaultServer& on) {
        int n = 0;
        for (const auto& r : on.requests()) {
            n += r.method == "PUT" ? 1 : 0;
        }
        return n;
    }
};

// The pending count follows whoever is signed in: 1 for A, 0 after the sign-out, 0 for B, then 1
// again once A is back. The row stays in the database throughout and is merely not counted or sent
// for others.
TEST_F(TwoAccountsTest, AnEditQueuedBeforeASignOutWaitsForItsOwnAccountAndServer) {
    await(repo->sync());
    offline = true;
    await(repo->saveCipher(copyItemWith(decrypted("cipher-2"), {.name = QStringLiteral("Edited by A")})));
    EXPECT_EQ(await(database->pendingWriteCount()), 1);
    signOut();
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
    acceptUpdates("cipher-2");
    EXPECT_EQ(await(database->pendingWriteCount()), 1);
    const SyncResult a = await(repo->sync());
    EXPECT_EQ(a.pendingWrites, 0);
    const auto sent = requestsTo("PUT", "/api/ciphers/cipher-2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + test::accessTokenFor(QStringLiteral("user-a")));
    const auto body = OrderedJson::parse(sent[0].body.toStdString());
    // Decryption happens with A's keys, which the second signInA restored, so a readable name also
    // shows that the queued edit kept its original encryption.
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
    // The subject is the same as before; only the server address and the vault differ. An account
    // told apart by its subject alone would find the first server's cache and queued edit here.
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
    // This server takes the connection and leaves the request unanswered, so the save ends through
    // the 400 ms receive timeout set below.
    test::SilentServer silent;
    baseUrl = silent.baseUrl();
    receiveTimeoutMs = 400;
    // The save is started without being awaited, which leaves room to change accounts while its
    // request is open.
    test::Started<> save(repo->saveCipher(copyItemWith(item, {.name = QStringLiteral("Edited by A")})));
    // The sign-out must come after the connection exists; earlier, the save might not have reached
    // its send yet.
    test::spinUntil([&] { return silent.connections() > 0; });
    signOut();
    signInB();
    EXPECT_EQ(test::failureOf([&] { save.result(); }).code, "vault_locked");
    // The queue is checked under both accounts: the late failure must not file A's edit under B,
    // nor add it to A's queue after A has left.
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
    signOut();
    signInA();
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
}

TEST_F(VaultSyncTest, DeeplyNestedRepliesAreRefusedAndTheCacheIsKept) {
    await(repo->sync());
    // The brackets are balanced, so the bodies built from them are well-formed JSON and are
    // refused for their depth of 10000 alone.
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
    // Six entries are still there, so neither refused reply has overwritten the cache from the
    // first sync.
    EXPECT_EQ(await(repo->loadCachedSync()).entries.size(), 6);

    // A damaged cache file is refused the same way.
    await(database->writeSyncCache(QString::fromLatin1(crafted)));
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<> { co_await repo->loadCachedSync(); }()),
              "Exception: json_too_deep");
}

TEST_F(VaultSyncTest, ACipherListSpelledTheSecondWayIsDecryptedWithItsOwnObjects) {
    vault.reply["Ciphers"] = nullptr; // the first spelling present but null
    // The changed reply has to be served again before the sync, since the route holds the text it
    // was given earlier.
    serveReply();
    const SyncResult r = await(repo->sync());
    ASSERT_EQ(r.entries.size(), 6);
    EXPECT_EQ(r.entries[1].name, "Item 1");
    // The entry list and the single-item lookup must agree on the list they use; a password from
    // the right object shows that the null spelling did not mislead the lookup.
    EXPECT_EQ(decrypted("cipher-1").login->password, "pw-1");
}
