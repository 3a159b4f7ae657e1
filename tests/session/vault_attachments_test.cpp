#include "tests/session/vault_repo_fixture.h"

#include "core/attachment_crypto.h"
#include "platform/app_error.h"

using namespace kelvory;
using test::await;
using test::FakeReply;
using test::RecordedRequest;

using VaultAttachmentsTest = test::VaultRepoFixture;

TEST_F(VaultAttachmentsTest, AttachmentsRoundTripThroughTheServerInTheWrittenLayout) {
    await(repo->sync());
    QByteArray stored;
    QString storedKey;
    server.route("POST", "/api/ciphers/cipher-1/attachment", [&](const RecordedRequest& r) {
        // Two parts: "key" (the attachment key under the item key) and "data" (the file).
        const QByteArray boundary =
            "--" + r.header("Content-Type")->section("boundary=", 1).remove(QLatin1Char('"')).toUtf8();
        const QList<QByteArray> parts = r.body.split('\n');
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
    ItemAttachment oversized = attachment;
    oversized.id = "att-2";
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
TEST_F(VaultAttachmentsTest, AnUploadWhoseServerClosesWithoutAnAnswerEndsAndLetsTheNextChangeGo) {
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
