/*
 * Takes the Dropbox client through sign-in, upload, listing, download, refresh and disconnect
 * against a fake Dropbox on the loopback server. A test either signs in through the fake browser
 * or plants a token with storeToken, and then compares what the client returned, what the server
 * recorded and what the secret store holds. Switches on the fake service and the browser bring
 * about the failing sign-ins. The fake keeps its own list of valid tokens, so a planted token that
 * is still fresh must be added there before a call with it succeeds.
 */
#include "tests/cloud/cloud_fixture.h"

#include <QTcpSocket>

namespace kelvory::test {
namespace {

using Kind = CloudProviderType;

class DropboxTest : public CloudTest {
protected:
    std::unique_ptr<FakeDropbox> dropbox;
    void SetUp() override {
        // Has to run, since it builds the container; without it client would dereference a null
        // pointer.
        CloudTest::SetUp();
        dropbox = std::make_unique<FakeDropbox>(server);
    }
    DropboxClient& client() { return *container->read(dropboxClientProvider); }
    QString query(const char* key) const {
        // Fully decoded, so the spaces in a scope compare as plain text; a key that is absent
        // gives an empty string.
        return dropbox->oauth.lastAuthorization.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    }
};

TEST_F(DropboxTest, ConnectingSignsInThroughTheBrowserWithPkceAndStoresTheToken) {
    await(client().connect());
    ASSERT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(browser->opened[0].path(), "/oauth2/authorize");
    EXPECT_EQ(query("client_id"), "dropbox-app-key");
    EXPECT_EQ(query("response_type"), "code");
    EXPECT_EQ(query("scope"), "files.content.write files.content.read files.metadata.read");
    // Dropbox hands out a refresh token only when offline access is asked for.
    EXPECT_EQ(query("token_access_type"), "offline");
    EXPECT_EQ(query("code_challenge_method"), "S256");
    EXPECT_GE(query("state").size(), 43);
    const QUrl redirect(query("redirect_uri"));
    EXPECT_EQ(redirect.scheme(), "http");
    EXPECT_EQ(redirect.host(), "127.0.0.1");
    // The port is picked at run time, so the test can only ask that there is one; QUrl gives -1
    // when an address names none.
    EXPECT_GT(redirect.port(), 0);
    // A public client: the verifier proves the sign-in, no secret goes along.
    const RecordedRequest& exchange = dropbox->oauth.lastTokenRequest;
    EXPECT_FALSE(exchange.formValue("client_secret"));
    EXPECT_FALSE(exchange.header("Authorization"));
    // The expiry is one hour after the manual clock's time, written in UTC, so real time plays no
    // part in the comparison.
    EXPECT_EQ(stored(Kind::dropbox),
              QStringLiteral(R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":"%1"})")
                  .arg(clock->now().toUtc().addMicros(3600'000'000LL).toIso8601()));
    EXPECT_TRUE(await(client().isConnected()));
    // The listener took its one redirect and is gone.
    QTcpSocket probe;
    // Connects to the port from the redirect address again; with no listener left the attempt has
    // to fail within 500 ms.
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(redirect.port()));
    EXPECT_FALSE(probe.waitForConnected(500));
}

TEST_F(DropboxTest, SignInsThatDoNotCompleteStoreNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* code;
    };
    // The first two cases end when the wait runs out, because no acceptable redirect reaches the
    // listener. The others have a definite cause and report a code of their own.
    const Case cases[] = {
        {"a redirect with another state is not taken", [&] { browser->tamperedState = "forged"; },
         "oauth_timeout"},
        {"the user closes the tab", [&] { browser->ignore = true; }, "oauth_timeout"},
        {"the user refuses", [&] { dropbox->oauth.denyWith = "access_denied"; }, "oauth_denied"},
        {"no refresh token", [&] { dropbox->oauth.omitRefreshToken = true; }, "oauth_reply_incomplete"},
        {"no browser", [&] { browser->refuse = true; }, "browser_unavailable"},
    };
    // Shortened from the fixture's 3000 ms, as two of the cases wait for the full time.
    settings->oauthSignInTimeoutMs = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *browser = FakeBrowser{};
        // The fake service is shared by the cases, so its switches are cleared by hand. A refusal
        // left over from the third case would otherwise hide the missing refresh token of the
        // fourth.
        dropbox->oauth.denyWith.reset();
        dropbox->oauth.omitRefreshToken = false;
        c.arrange();
        EXPECT_EQ(failureOf([&] { await(client().connect()); }).code, c.code);
        EXPECT_FALSE(stored(Kind::dropbox));
    }
}

TEST_F(DropboxTest, ABackupGoesUpListsAndComesBackByteForByte) {
    await(client().connect());
    // The length is given because the text holds a zero byte, where a plain C string would end: 15
    // characters, the zero and 9 more make 25.
    const QByteArray content("SQLite format 3\0the vault", 25);
    const QString id = await(client().upload(content));
    EXPECT_FALSE(id.isEmpty());
    const auto upload = server.requestsTo("/2/files/upload").at(0);
    // The body is the backup itself, so the path and options travel in this header. Mode add
    // together with autorename makes Dropbox pick another name on a clash instead of overwriting.
    EXPECT_EQ(
        upload.header("Dropbox-API-Arg"),
        R"({"path":"/kelvory_backups/kelvory_backup_2025-03-05_09-07.db","mode":"add","autorename":true})");
    EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(upload.header("Authorization"), "Bearer access-1");

    const auto entries = await(client().listBackups());
    ASSERT_EQ(entries.size(), 1u);
    // The id of an entry is its full path, which download takes back unchanged.
    EXPECT_EQ(entries[0].id, "/kelvory_backups/kelvory_backup_2025-03-05_09-07.db");
    EXPECT_EQ(await(client().download(entries[0].id)), content);
    const auto download = server.requestsTo("/2/files/download").at(0);
    EXPECT_EQ(download.header("Dropbox-API-Arg"),
              R"({"path":"/kelvory_backups/kelvory_backup_2025-03-05_09-07.db"})");
    EXPECT_TRUE(download.body.isEmpty());
}

TEST_F(DropboxTest, TheFirstListingCreatesTheFolderAndLaterOnesGoOnPastTheConflict) {
    storeToken(Kind::dropbox, "access-1", "refresh-1", clock->now().addMicros(3600'000'000LL));
    // storeToken tells only the app about the token; the fake has to know it as well, or it would
    // answer 401.
    dropbox->oauth.validTokens << "access-1";
    // The folder does not exist yet, and the caller sees an empty list, not a failure.
    EXPECT_TRUE(await(client().listBackups()).empty());
    EXPECT_TRUE(dropbox->folderExists);
    const auto create = server.requestsTo("/2/files/create_folder_v2").at(0);
    EXPECT_EQ(create.body, R"({"path":"/kelvory_backups","autorename":false})");
    EXPECT_EQ(create.header("Content-Type"), "application/json");

    dropbox->files["/kelvory_backups/kelvory_backup_2025-03-01_10-00.db"] = {
        "kelvory_backup_2025-03-01_10-00.db", "a", "2025-03-01T10:00:00Z"};
    dropbox->files["/kelvory_backups/kelvory_backup_2025-03-02_10-00.db"] = {
        "kelvory_backup_2025-03-02_10-00.db", "b", "2025-03-02T10:00:00Z"};
    // Dated later than every backup and later than the clock, so it would head the list if the
    // name were not checked.
    dropbox->files["/kelvory_backups/notes.txt"] = {"notes.txt", "c", "2025-03-09T10:00:00Z"};
    dropbox->files["/kelvory_backups/kelvory_backup_undated.db"] = {"kelvory_backup_undated.db", "d",
                                                                    std::nullopt};
    const auto entries = await(client().listBackups());
    // Each of the two listings asked for the folder to be created; the second met an existing
    // folder and carried on.
    EXPECT_EQ(server.requestsTo("/2/files/create_folder_v2").size(), 2u);
    // Undated is dated now, so it is the newest.
    EXPECT_EQ(names(entries),
              (std::vector<QString>{"kelvory_backup_undated.db", "kelvory_backup_2025-03-02_10-00.db",
                                    "kelvory_backup_2025-03-01_10-00.db"}));
    EXPECT_TRUE(entries[0].modified.isAtSameMomentAs(clock->now()));
}

TEST_F(DropboxTest, TwoBackupsInOneMinuteAreBothKept) {
    await(client().connect());
    // The clock stands still between the uploads, so both ask for the same file name and the
    // service has to tell them apart.
    await(client().upload("first"));
    await(client().upload("second"));
    const auto entries = await(client().listBackups());
    ASSERT_EQ(entries.size(), 2u);
    QList<QByteArray> contents;
    for (const auto& e : entries) {
        contents << await(client().download(e.id));
    }
    // Sorted because the order of two backups from the same minute is not the point here.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (QList<QByteArray>{"first", "second"}));
}

TEST_F(DropboxTest, AnExpiredTokenIsRefreshedAndTheStoredRefreshTokenKept) {
    storeToken(Kind::dropbox, "old", "refresh-1", clock->now().addMicros(30'000'000LL)); // within the margin
    // The reply will name no lifetime, and the client then assumes 14400 seconds, which the expiry
    // check below relies on.
    dropbox->oauth.omitExpiresInOnRefresh = true;
    EXPECT_TRUE(await(client().listBackups()).empty());
    const RecordedRequest& refresh = dropbox->oauth.lastTokenRequest;
    EXPECT_EQ(refresh.path, "/oauth2/token");
    EXPECT_EQ(refresh.formValue("grant_type"), "refresh_token");
    EXPECT_EQ(refresh.formValue("refresh_token"), "refresh-1");
    EXPECT_EQ(refresh.formValue("client_id"), "dropbox-app-key"); // a public client names itself
    EXPECT_FALSE(refresh.header("Authorization"));
    const auto token = await(tokens().readCloudToken(Kind::dropbox));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->accessToken, "access-refreshed-1");
    EXPECT_EQ(token->refreshToken, "refresh-1");
    EXPECT_TRUE(token->expiresAt.isAtSameMomentAs(clock->now().addMicros(14400'000'000LL)));
    // The first listing request already carries the new token, so the refresh comes before the
    // call and not in answer to a 401.
    EXPECT_EQ(server.requestsTo("/2/files/list_folder").at(0).header("Authorization"),
              "Bearer access-refreshed-1");
}

TEST_F(DropboxTest, AConfiguredSecretRefreshesWithBasicAuthentication) {
    // The colon is deliberate: Basic authentication splits at the first one, and the app key
    // before it has none, so the secret may contain more.
    settings->dropboxAppSecret = "s3cr:t";
    storeToken(Kind::dropbox, "old", "refresh-1", clock->now().addMicros(-1));
    await(client().listBackups());
    const RecordedRequest& refresh = dropbox->oauth.lastTokenRequest;
    EXPECT_EQ(refresh.header("Authorization"),
              "Basic " + QString::fromLatin1(QByteArray("dropbox-app-key:s3cr:t").toBase64()));
    // With a secret the client is named in the header, so the form does not name it again.
    EXPECT_FALSE(refresh.formValue("client_id"));
}

TEST_F(DropboxTest, FailuresPassOnAndLeaveTheTokenAsItWas) {
    EXPECT_EQ(failureOf([&] { await(client().upload("x")); }).detail, "Not authenticated with Dropbox");
    EXPECT_TRUE(server.requests().empty());

    // The token has expired, so a refresh is tried first, and the fake turns down this refresh
    // token.
    storeToken(Kind::dropbox, "old", "not-the-refresh-token", clock->now().addMicros(-1));
    const QString before = *stored(Kind::dropbox);
    EXPECT_EQ(failureOf([&] { await(client().listBackups()); }).code, "bad_response");
    // The raw entry is the same text as before, neither removed nor partly overwritten.
    EXPECT_EQ(stored(Kind::dropbox), before);

    // By its date this token is still good, so it is sent without a refresh. The fake does not
    // know it, and the 401 reaches the caller as an HttpError.
    storeToken(Kind::dropbox, "revoked", "refresh-1", clock->now().addMicros(3600'000'000LL));
    const auto error = thrownBy<HttpError>([&] { await(client().download("/kelvory_backups/x.db")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 401);

    await(client().disconnect());
    EXPECT_FALSE(stored(Kind::dropbox));
}

} // namespace
} // namespace kelvory::test
