/*
 * Runs the Google Drive and OneDrive clients against one fake service each, added to CloudTest by
 * two fixtures. The Google Drive tests follow how the client finds or makes its folder, builds a
 * multipart upload and queries for backups. The OneDrive tests cover uploads addressed by path
 * into the app folder and downloads that take two requests. Listings are staged by filling the
 * fake's files or items directly, and the requests the server recorded show which queries were
 * sent.
 */
#include "tests/cloud/cloud_fixture.h"

namespace kelvory::test {
namespace {

using Kind = CloudProviderType;

class GoogleDriveTest : public CloudTest {
protected:
    std::unique_ptr<FakeGoogleDrive> drive;
    void SetUp() override {
        CloudTest::SetUp();
        drive = std::make_unique<FakeGoogleDrive>(server);
    }
    GoogleDriveClient& client() { return *container->read(googleDriveClientProvider); }
    // Counts by type and name together, so a second folder made by mistake shows up as 2.
    int folders() const {
        return static_cast<int>(std::count_if(drive->files.begin(), drive->files.end(), [](const auto& f) {
            return f.mimeType == "application/vnd.google-apps.folder" && f.name == "Kelvory Backups";
        }));
    }
};

TEST_F(GoogleDriveTest, ConnectingAsksForPerFileAccessWithConsent) {
    await(client().connect());
    const QUrlQuery& q = drive->oauth.lastAuthorization;
    EXPECT_EQ(browser->opened.at(0).path(), "/o/oauth2/v2/auth");
    // This scope covers the files the app itself creates or is given, not the whole drive.
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded), "https://www.googleapis.com/auth/drive.file");
    // Google returns a refresh token again for an app the user has already approved when consent
    // is asked for anew.
    EXPECT_EQ(q.queryItemValue("prompt", QUrl::FullyDecoded), "consent");
    EXPECT_EQ(q.queryItemValue("client_id", QUrl::FullyDecoded), "google-client-id");
    EXPECT_EQ(drive->oauth.lastTokenRequest.path, "/token");
    EXPECT_TRUE(await(client().isConnected()));
}

TEST_F(GoogleDriveTest, TheFirstUploadMakesTheFolderAndLaterOnesUseIt) {
    await(client().connect());
    const QString first = await(client().upload("vault one"));
    EXPECT_EQ(folders(), 1);
    // Taken right after the first upload, so the one request recorded here belongs to it.
    const auto upload = server.requestsTo("/upload/drive/v3/files").at(0);
    EXPECT_EQ(queryValue(upload, "uploadType"), "multipart");
    EXPECT_EQ(queryValue(upload, "fields"), "id");
    auto parts = multipartParts(upload);
    // Asserted before the parts are read, because looking up a missing name with [] would quietly
    // give an empty part.
    ASSERT_EQ(parts.size(), 2u) << "two parts, neither with a file name";
    // The folder is the first file in the fake, as it has to exist before the backup can name it
    // as its parent.
    const QString folderId = drive->files.front().id;
    EXPECT_EQ(parts["metadata"].first, "application/json; charset=utf-8");
    // The parents field is what puts the backup into the folder; Drive would otherwise place it in
    // the root.
    EXPECT_EQ(parts["metadata"].second,
              QStringLiteral(R"({"name":"kelvory_backup_2025-03-05_09-07.db","parents":["%1"]})")
                  .arg(folderId)
                  .toUtf8());
    EXPECT_EQ(parts["file"].first, "application/octet-stream");
    EXPECT_EQ(parts["file"].second, "vault one");
    // Searching for the folder and creating it share this path; the first request is the search,
    // whatever the variable's name suggests.
    const auto create = server.requestsTo("/drive/v3/files");
    EXPECT_EQ(queryValue(create.at(0), "q"),
              "name='Kelvory Backups' and mimeType='application/vnd.google-apps.folder' and trashed=false");
    EXPECT_EQ(queryValue(create.at(0), "fields"), "files(id)");

    clock->advance(60'000);
    await(client().upload("vault two"));
    // The second upload found the folder by the same search and made no other.
    EXPECT_EQ(folders(), 1);
    const auto entries = await(client().listBackups());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].id, first); // the service's order: newest first
    EXPECT_EQ(await(client().download(first)), "vault one");
    // The download in between did not add a request to this path, so the last one is still the
    // listing.
    const auto listing = server.requestsTo("/drive/v3/files").back();
    EXPECT_EQ(queryValue(listing, "q"),
              QStringLiteral("'%1' in parents and name contains 'kelvory_backup_' and trashed=false")
                  .arg(folderId));
    EXPECT_EQ(queryValue(listing, "fields"), "files(id,name,modifiedTime,size)");
    EXPECT_EQ(queryValue(listing, "orderBy"), "modifiedTime desc");
}

TEST_F(GoogleDriveTest, TheListingTakesTheFirstFolderAndOnlyItsLiveBackups) {
    storeToken(Kind::googleDrive, "t", "r", clock->now().addMicros(3600'000'000LL));
    drive->oauth.validTokens << "t";
    // The empty first field is the id, which add fills in and returns. Two folders of the same
    // name follow, and the earlier one has to be taken.
    const QString folder = drive->add(
        {"", "Kelvory Backups", "application/vnd.google-apps.folder", {}, {}, "2025-01-01T00:00:00Z"});
    const QString other = drive->add(
        {"", "Kelvory Backups", "application/vnd.google-apps.folder", {}, {}, "2025-01-02T00:00:00Z"});
    // The backup prefix stands in the middle of this name; it is listed all the same, because the
    // query asks for names that contain it.
    drive->add(
        {"", "old kelvory_backup_x.db", "application/octet-stream", {folder}, "a", "2025-02-01T00:00:00Z"});
    drive->add(
        {"", "kelvory_backup_y.db", "application/octet-stream", {folder}, "b", "2025-02-02T00:00:00Z"});
    // In the right folder and newer than both expected entries, so the trashed flag at the end is
    // all that keeps it out.
    drive->add({"",
                "kelvory_backup_trashed.db",
                "application/octet-stream",
                {folder},
                "c",
                "2025-02-03T00:00:00Z",
                true});
    // Carries the latest date of all, so it would come first if the second folder were read too.
    drive->add({"",
                "kelvory_backup_elsewhere.db",
                "application/octet-stream",
                {other},
                "d",
                "2025-02-04T00:00:00Z"});
    const auto entries = await(client().listBackups());
    EXPECT_EQ(names(entries), (std::vector<QString>{"kelvory_backup_y.db", "old kelvory_backup_x.db"}));
    // The Z in the fake's time has to be honoured: the moment is midnight in UTC, not local
    // midnight.
    EXPECT_TRUE(entries[0].modified.isAtSameMomentAs(DateTime::utcFromFields(2025, 2, 2)));
}

TEST_F(GoogleDriveTest, AnExpiredTokenIsRefreshedWithTheSameScope) {
    // Expired by one microsecond, which is enough to force a refresh. The token needs no entry
    // among the valid ones, as it is replaced before the listing.
    storeToken(Kind::googleDrive, "old", "refresh-1", clock->now().addMicros(-1));
    await(client().listBackups());
    const RecordedRequest& refresh = drive->oauth.lastTokenRequest;
    EXPECT_EQ(refresh.formValue("grant_type"), "refresh_token");
    EXPECT_EQ(refresh.formValue("client_id"), "google-client-id");
    EXPECT_EQ(refresh.formValue("scope"), "https://www.googleapis.com/auth/drive.file");
    EXPECT_EQ(await(tokens().readCloudToken(Kind::googleDrive))->refreshToken, "refresh-1");

    drive->oauth.omitExpiresInOnRefresh = true; // a reply without expiry is refused
    // The refresh above stored a fresh token, so an expired one is put back to bring about another
    // refresh.
    storeToken(Kind::googleDrive, "old", "refresh-1", clock->now().addMicros(-1));
    const QString before = *stored(Kind::googleDrive);
    // Dropbox fills in a lifetime when the reply names none; Google's client gives up instead and
    // leaves the stored entry alone.
    EXPECT_EQ(failureOf([&] { await(client().listBackups()); }).code, "oauth_reply_incomplete");
    EXPECT_EQ(stored(Kind::googleDrive), before);
    // The disconnect has to succeed for this to hold: the expected message comes from the upload
    // that follows it.
    EXPECT_EQ(failureOf([&] {
                  await(client().disconnect());
                  await(client().upload("x"));
              }).detail,
              "Not authenticated with Google Drive");
}

class OneDriveTest : public CloudTest {
protected:
    std::unique_ptr<FakeOneDrive> onedrive;
    void SetUp() override {
        CloudTest::SetUp();
        onedrive = std::make_unique<FakeOneDrive>(server);
    }
    // Like the other fixtures' clients, it comes from the container, so the token stored by
    // storeToken is the one it uses.
    OneDriveClient& client() { return *container->read(oneDriveClientProvider); }
};

TEST_F(OneDriveTest, BackupsGoIntoTheAppFolderWithoutReplacingOneAnother) {
    await(client().connect());
    // The first scope confines the app to its own folder, and offline_access is how Microsoft is
    // asked for a refresh token.
    EXPECT_EQ(onedrive->oauth.lastAuthorization.queryItemValue("scope", QUrl::FullyDecoded),
              "Files.ReadWrite.AppFolder offline_access");
    EXPECT_FALSE(onedrive->oauth.lastAuthorization.hasQueryItem("prompt"));
    EXPECT_EQ(onedrive->oauth.lastTokenRequest.path, "/common/oauth2/v2.0/token");
    await(client().upload("first"));
    await(client().upload("second")); // the same minute, the same name
    ASSERT_EQ(onedrive->items.size(), 2u);
    EXPECT_EQ(onedrive->items[0].name, "kelvory_backup_2025-03-05_09-07.db");
    // The first backup still has its own bytes, so the second did not replace it.
    EXPECT_EQ(onedrive->items[0].bytes, "first");
    // The last request recorded is the second upload, so nothing is sent after the PUT.
    const auto put = server.requests().at(server.requests().size() - 1);
    EXPECT_EQ(put.method, "PUT");
    // The name between the colons is a path relative to the app folder, so the client needs no
    // folder id for it.
    EXPECT_EQ(put.path, "/v1.0/me/drive/special/approot:/kelvory_backup_2025-03-05_09-07.db:/content");
    EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(put.header("Authorization"), "Bearer access-1");
}

TEST_F(OneDriveTest, TheListingAndTheDownloadFollowGraph) {
    storeToken(Kind::oneDrive, "t", "r", clock->now().addMicros(3600'000'000LL));
    onedrive->oauth.validTokens << "t";
    // The older item goes in first, so the newest-first result cannot come from the order of
    // insertion.
    onedrive->items.push_back({"a", "kelvory_backup_2025-03-01_10-00.db", "older", "2025-03-01T10:00:00Z"});
    onedrive->items.push_back({"b", "kelvory_backup_2025-03-02_10-00.db", "newer", "2025-03-02T10:00:00Z"});
    // Name and date would put it at the top of the list; only the last field sets it apart, and
    // that must keep it out.
    onedrive->items.push_back(
        {"c", "kelvory_backup_2025-03-03_10-00.db", "nested", "2025-03-03T10:00:00Z", true});
    // Newest by date, but its name is not that of a backup.
    onedrive->items.push_back({"d", "readme.txt", "x", "2025-03-04T10:00:00Z"});
    const auto entries = await(client().listBackups());
    EXPECT_EQ(names(entries), (std::vector<QString>{"kelvory_backup_2025-03-02_10-00.db",
                                                    "kelvory_backup_2025-03-01_10-00.db"}));
    const auto list = server.requestsTo("/v1.0/me/drive/special/approot/children").at(0);
    EXPECT_EQ(queryValue(list, "$select"), "id,name,lastModifiedDateTime,size");
    EXPECT_EQ(queryValue(list, "$orderby"), "lastModifiedDateTime desc");

    // The download takes two requests: the item by its id, then the address of its content, which
    // the fake records separately in downloads.
    EXPECT_EQ(await(client().download("b")), "newer");
    ASSERT_EQ(onedrive->downloads.size(), 1u);
    EXPECT_FALSE(onedrive->downloads[0].header("Authorization")) << "a pre-authorised address gets no token";
    EXPECT_EQ(server.requestsTo("/v1.0/me/drive/items/b").at(0).header("Authorization"), "Bearer t");
}

TEST_F(OneDriveTest, AReplyWithoutItsKeysIsATypeFailure) {
    storeToken(Kind::oneDrive, "t", "r", clock->now().addMicros(3600'000'000LL));
    onedrive->oauth.validTokens << "t";
    // Set after the fake's own route for this path and answering in its place. The status is 200,
    // so the failure can only come from the shape: name is a number and the other keys are
    // missing.
    server.route("GET", "/v1.0/me/drive/special/approot/children",
                 FakeReply::json(200, {{"value", {{{"id", "a"}, {"name", 7}}}}}));
    EXPECT_EQ(failureOf([&] { await(client().listBackups()); }).code, "cloud_reply_invalid");
}

} // namespace
} // namespace kelvory::test
