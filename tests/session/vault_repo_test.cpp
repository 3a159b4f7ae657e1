#include "tests/session/vault_repo_fixture.h"

#include "tests/support/failures.h"
#include "tests/support/listed_holder.h"

using namespace kelvory;
using test::await;
using test::FakeReply;
using test::RecordedRequest;

using VaultRepoTest = test::VaultRepoFixture;

TEST_F(VaultRepoTest, CreatingOfflineFailsWithTheHttpTextAndQueuesNothing) {
    await(repo->sync());
    offline = true;
    VaultItem item = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
    item.name = "New note";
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
    EXPECT_EQ(bulk[0].body, R"({"Ids":["cipher-4","cipher-5"]})");
    await(repo->restoreCipher("cipher-5"));
    await(repo->deleteCipherPermanently("cipher-0"));

    offline = true;
    const SyncResult cached = await(repo->sync());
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
    EXPECT_TRUE(reply["ciphers"][0]["folderId"].is_null());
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
    acceptUpdates("cipher-2");
    EXPECT_EQ(errorOf(fresh.saveCipher(item)), "Exception: item_not_cached");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(await(database->pendingWriteCount()), 0);
}

TEST_F(VaultRepoTest, ACreationTheServerTookIsReportedDoneWhenItsAnswerDoesNotRead) {
    await(repo->sync());
    const QByteArray answers[] = {"", "[]", "<html>busy</html>", R"({"id": 5})"};
    for (const QByteArray& answer : answers) {
        server.clearRequests();
        server.route("POST", "/api/ciphers", [answer](const RecordedRequest&) {
            FakeReply r;
            r.body = answer;
            return r;
        });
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

TEST(VaultCaches, AFirstLoadsListIsItsSummaryTableAndAChangeOrADeletionWinsOverIt) {
    const auto summary = [](const QString& id, const QString& name) {
        VaultItemSummary s;
        s.id = id;
        s.name = name;
        return s;
    };
    VaultCaches caches;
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
