// The attachments section over the real vault state and the files the independent server side
// made: listing, opening into the private temporary folder, the secure clean-up, deleting and
// uploading.
#include "item_ui_fixture.h"

#include "kit/widgets/confirm_dialog.h"
#include "shell/item/attachments_section.h"
#include "shell/item/item_detail_view.h"
#include "shell/item/item_view_support.h"

#include "core/secure_file_deleter.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <sys/stat.h>

namespace kelvory::test {
namespace {

TEST(AttachmentNames, TheIconFollowsTheLastExtensionInAnyCase) {
    // Only the text after the last dot counts: "backup.tar.gz" is judged by "gz". A name with no
    // dot is taken whole, so "pdf" gets the PDF icon while "Makefile" matches nothing and gets the
    // general one, as does "archive." with its empty extension.
    const std::vector<std::pair<QString, IconGlyph>> cases{
        {"REPORT.PDF", itemview::glyphs::pdf},
        {"photo.JpEg", itemview::glyphs::image},
        {"clip.mov", itemview::glyphs::videoFile},
        {"song.wav", itemview::glyphs::audioFile},
        {"backup.tar.gz", itemview::glyphs::folderZip},
        {"letter.docx", itemview::glyphs::description},
        {"sheet.xls", icons::tableChart},
        {"readme.md", itemview::glyphs::article},
        {"pdf", itemview::glyphs::pdf},
        {"Makefile", icons::attachFile},
        {"archive.", icons::attachFile},
    };
    for (const auto& [name, glyph] : cases) {
        EXPECT_EQ(attachmentIconForName(name), glyph) << name.toStdString();
    }
}

TEST(AttachmentNames, AWrittenNameKeepsOnlyItsLastSegmentWithoutControlCharacters) {
    // Both slashes separate segments, whatever the platform: "dir/sub\mixed.txt" gives
    // "mixed.txt". When the last segment is empty, "." or "..", the name becomes "attachment", so
    // a written file cannot land outside its folder or lack a name. QStringLiteral keeps the text
    // after the embedded null character, where conversion from a plain C string would stop.
    const std::vector<std::pair<QString, QString>> cases{
        {"statement ✓.pdf", "statement ✓.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\anna\\report.doc", "report.doc"},
        {"dir/sub\\mixed.txt", "mixed.txt"},
        {QStringLiteral("bell\u0007\nname\u0000.txt"), "bellname.txt"},
        {"..", "attachment"},
        {".", "attachment"},
        {"folder/", "attachment"},
        {"", "attachment"},
        {".hidden", ".hidden"},
    };
    for (const auto& [given, written] : cases) {
        EXPECT_EQ(sanitizedAttachmentFileName(given), written) << given.toStdString();
    }
}

// Each test gets its own world of server, vault, navigator and fake platform, so routes and edited
// server data do not carry over to the next.
class AttachmentsTest : public ::testing::Test {
protected:
    ItemViewWorld w;

    // Shows the item's page and gives its section, or null when the page is of another kind or has
    // no view yet. A reload can replace the view, so a test asks for the section again after one.
    AttachmentsSection* sectionOf(const QString& id) {
        auto* page = qobject_cast<ItemDetailPage*>(w.showPage(id));
        return page && page->view() ? page->view()->attachmentsSection() : nullptr;
    }
    QByteArray content(const QString& attachmentId) const {
        // The expected plain bytes come from the data the server side made, not from the client's
        // own decryption, so an error in the client cannot hide in both sides of a comparison.
        return *codec::base64Decode(qs(w.made.at("files").at(attachmentId.toStdString()).at("content")));
    }
    QWidget* row(AttachmentsSection* s, const QString& id) {
        // Rows carry their attachment's id in the object name, such as "attachment_att-1"; null
        // means the section has no such row.
        return s->findChild<QWidget*>("attachment_" + id);
    }
};

TEST_F(AttachmentsTest, AnItemWithoutAttachmentsShowsTheAddButtonAndADash) {
    AttachmentsSection* s = sectionOf("note-personal");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->findChild<QLabel*>("attachmentsLabel")->text(), "ATTACHMENTS");
    EXPECT_TRUE(s->findChild<QToolButton*>("addAttachmentButton")->isVisible());
    EXPECT_EQ(s->findChild<QLabel*>("noAttachments")->text(), "\u2014");
}

TEST_F(AttachmentsTest, AnAttachmentWithoutItsKeyCannotBeOpenedButCanBeDeleted) {
    AttachmentsSection* s = sectionOf("login-org-own-key");
    ASSERT_NE(s, nullptr);
    VaultItem item = w.item("login-org-own-key");
    // The key is dropped from a local copy that goes straight to the section, so the case needs no
    // change to the server's data.
    item.attachments[0].keyBytes.reset();
    s->setItem(item);
    // Looked up only after setItem, so that it is the row for the changed item.
    QWidget* r = row(s, "att-5");
    EXPECT_EQ(r->findChild<QLabel*>("attachmentDetail")->text(), "Attachment key unavailable");
    EXPECT_FALSE(r->findChild<QToolButton*>("downloadAttachment")->isEnabled());
    EXPECT_TRUE(r->findChild<QToolButton*>("deleteAttachment")->isEnabled());
}

TEST_F(AttachmentsTest, OpeningDecryptsBehindTheGateIntoAPrivateFolderOfItsOwnAndClosingDeletesIt) {
    w.recorded.dialogAnswer = true;
    auto* page = qobject_cast<ItemDetailPage*>(w.showPage("login-own-key")); // re-prompt 1
    AttachmentsSection* s = page->view()->attachmentsSection();
    ItemViewWorld::click(row(s, "att-1"), "downloadAttachment");
    // The first open has to finish before the second click, so that the two are separate opens of
    // the same attachment.
    WAIT_FOR(w.platform->openedFiles.size() == 1);
    ItemViewWorld::click(row(s, "att-1"), "downloadAttachment");
    WAIT_FOR(w.platform->openedFiles.size() == 2);
    // Two opens but one question: the confirmation given for the first still holds for the second
    // on the same page.
    EXPECT_EQ(w.dialogs(), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w.platform->openedContents[i], content("att-1"));
        const QFileInfo file(w.platform->openedFiles[i]);
        EXPECT_EQ(file.fileName(), "statement ✓.pdf");
        // <private temp>/<folder of this open>/<name>
        EXPECT_EQ(QFileInfo(file.absolutePath()).absolutePath(), app_paths::appTempDir());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file.absoluteFilePath()).constData(), &st), 0);
        // st_mode also carries the file type, which the mask removes: a regular file's 0100600
        // becomes 0600, and below a directory's 0040700 becomes 0700.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(file.absolutePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // With a folder for each open, both copies can keep the attachment's own name without one
    // overwriting the other.
    EXPECT_NE(QFileInfo(w.platform->openedFiles[0]).absolutePath(),
              QFileInfo(w.platform->openedFiles[1]).absolutePath());
    EXPECT_EQ(s->temporaryFiles(), w.platform->openedFiles);
    EXPECT_TRUE(s->busyIds().isEmpty());

    // An empty file opens too.
    ItemViewWorld::click(row(s, "att-2"), "downloadAttachment");
    WAIT_FOR(w.platform->openedFiles.size() == 3);
    // A null and an empty QByteArray compare equal, so the check is about the content being empty,
    // not about how the buffer was made.
    EXPECT_EQ(w.platform->openedContents[2], QByteArray());

    w.navigator->pop();
    settle();
    // The deletion may still be running after the page is gone, so it is waited for. Hidden and
    // system entries are counted as well, and "." and ".." are left out because they would keep
    // any folder from looking empty.
    WAIT_FOR(QDir(app_paths::appTempDir())
                 .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    for (const QString& f : w.platform->openedFiles) {
        EXPECT_FALSE(QFile::exists(f));
    }
}

TEST_F(AttachmentsTest, ARefusedGateOpensNothing) {
    w.recorded.dialogAnswer = false;
    AttachmentsSection* s = sectionOf("login-own-key");
    ItemViewWorld::click(row(s, "att-1"), "downloadAttachment");
    settle();
    EXPECT_EQ(w.dialogs(), 1);
    EXPECT_TRUE(w.platform->openedFiles.isEmpty());
    // The absence of a request shows that the gate comes before the download: after a refusal not
    // even the encrypted file is fetched.
    EXPECT_TRUE(w.requestsTo("GET", "/api/ciphers/login-own-key/attachment/att-1").empty());
}

TEST_F(AttachmentsTest, TheCleanUpAtLockAlsoEmptiesTheFoldersOfOpenedFiles) {
    AttachmentsSection* s = sectionOf("card-org");
    ItemViewWorld::click(row(s, "att-4"), "downloadAttachment");
    WAIT_FOR(w.platform->openedFiles.size() == 1);
    // The page is still open here, so the files go through this call and not through closing the
    // page. The result is 1 although the file's folder is removed too, so it counts files and not
    // folders.
    EXPECT_EQ(await(SecureFileDeleter::cleanTempDir()), 1);
    EXPECT_FALSE(QFile::exists(w.platform->openedFiles[0]));
    EXPECT_FALSE(QDir(QFileInfo(w.platform->openedFiles[0]).absolutePath()).exists());
}

TEST_F(AttachmentsTest, AFailedDownloadOrOpenShowsTheErrorAndLeavesTheRowUsable) {
    AttachmentsSection* s = sectionOf("card-org");
    // A file whose MAC does not check.
    QByteArray tampered = *codec::base64Decode(qs(w.made.at("files").at("att-4").at("data")));
    // XOR with 1 is sure to change the byte, 0x40 to 0x41 for instance, and the length stays the
    // same. The download itself therefore succeeds and the integrity check is what has to object.
    tampered[tampered.size() - 1] = static_cast<char>(tampered.at(tampered.size() - 1) ^ 1);
    FakeReply bad;
    bad.body = tampered;
    bad.contentType = "application/octet-stream";
    w.server.route("GET", "/api/ciphers/card-org/attachment/att-4", bad);
    ItemViewWorld::click(row(s, "att-4"), "downloadAttachment");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_TRUE(w.snackBars->isError());
    EXPECT_EQ(w.snack(), "Error: This attachment cannot be opened because it failed its integrity check "
                         "(the file was changed or damaged).");
    EXPECT_TRUE(w.platform->openedFiles.isEmpty());
    EXPECT_TRUE(s->busyIds().isEmpty());
    // The row must leave its busy state after an error too, otherwise the user could not try
    // again; the second half of the test depends on it.
    EXPECT_TRUE(row(s, "att-4")->findChild<QToolButton*>("downloadAttachment")->isEnabled());
    // Neither a file nor the folder meant for it may stay behind after the failed check.
    EXPECT_TRUE(QDir(app_paths::appTempDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));

    // The file is written but no application takes it: the error names the file.
    FakeReply good;
    good.body = *codec::base64Decode(qs(w.made.at("files").at("att-4").at("data")));
    good.contentType = "application/octet-stream";
    w.server.route("GET", "/api/ciphers/card-org/attachment/att-4", good);
    w.platform->openSucceeds = false;
    // The first error is still showing and would satisfy the next wait at once, before the second
    // attempt had run.
    w.snackBars->dismiss();
    ItemViewWorld::click(row(s, "att-4"), "downloadAttachment");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_EQ(w.snack(), "Error opening: card.jpg");
    // The decrypted file stays on the section's list although no application took it, so it is not
    // lost track of.
    EXPECT_EQ(s->temporaryFiles().size(), 1);
}

TEST_F(AttachmentsTest, DeletingAsksFirstAndReloadsWithoutTheAttachment) {
    AttachmentsSection* s = sectionOf("login-org-own-key");
    const QString path = "/api/ciphers/login-org-own-key/attachment/att-5";
    // The handler edits the server's copy and serves it before the DELETE is answered, so the
    // reload that follows already finds the item without its attachment.
    w.server.route("DELETE", path, [this](const RecordedRequest&) {
        // As a real server does, the change moves the item's revision on.
        w.cipher("login-org-own-key")["attachments"] = OrderedJson::array();
        w.cipher("login-org-own-key")["revisionDate"] = "2030-01-01T00:00:00.000Z";
        w.serveReply();
        return FakeReply::empty(200);
    });
    ItemViewWorld::click(row(s, "att-5"), "deleteAttachment");
    answerDialog(false);
    // Waits until the refused dialog is gone, so that the second click opens a new one and
    // answerDialog cannot meet the old.
    WAIT_FOR(w.navigator->openDialogCount() == 0);
    EXPECT_TRUE(w.requestsTo("DELETE", path).empty());

    ItemViewWorld::click(row(s, "att-5"), "deleteAttachment");
    answerDialog(true);
    // This watches the vault's state, which can change before the page has caught up; hence the
    // further wait for the view below.
    WAIT_FOR(w.item("login-org-own-key").attachments.isEmpty());
    settle();
    auto* page = qobject_cast<ItemDetailPage*>(w.navigator->currentPage());
    // The reload decrypts the item again; its view comes back once it has.
    WAIT_FOR(page->view() != nullptr);
    // The reload brings a new view, so the section is fetched again; the pointer from before may
    // refer to a deleted widget.
    s = page->view()->attachmentsSection();
    EXPECT_EQ(row(s, "att-5"), nullptr);
    EXPECT_NE(s->findChild<QLabel*>("noAttachments"), nullptr);
}

TEST_F(AttachmentsTest, AnUploadShowsProgressOpensOnTheServerSideAndAppearsAfterTheReload) {
    AttachmentsSection* s = sectionOf("card-org");
    // Three MiB of filler after a 17-byte start, in which the check mark takes three bytes:
    // 3145745 bytes in all. Any loss or change at either end or in between shows in the comparison
    // below.
    const QByteArray bytes = "a large scan ✓ " + QByteArray(3 * 1024 * 1024, 'x');
    const QString file = w.dir.filePath("scan ✓.png");
    {
        // The inner block closes the file, which flushes all bytes to disk before the section
        // reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    w.platform->chosenFile = file;
    // Filled inside the server's handler and checked once the upload is through.
    nlohmann::json opened;
    w.server.route("POST", "/api/ciphers/card-org/attachment", [&](const RecordedRequest& r) {
        const auto key = multipartPart(r, "key");
        const auto data = multipartPart(r, "data");
        // The key and the file name go to the peer just as the client sent them, still encrypted.
        // The peer opens the upload with the vault's data, so the client's encryption is checked
        // by separate code.
        opened = runPeer("vault_builder.py", {"open-upload"},
                         {{"vault", w.made},
                          {"id", "card-org"},
                          {"key", key->data.toStdString()},
                          {"fileName", data->fileName.toStdString()},
                          {"data", codec::base64Encode(data->data).toStdString()}});
        // This item's keys are capitalised, unlike those of login-org-own-key. operator[] creates
        // a key that is missing, so another spelling would start a second list instead of adding
        // to the one holding att-4.
        w.cipher("card-org")["Attachments"].push_back({{"Id", "att-new"},
                                                       {"FileName", data->fileName.toStdString()},
                                                       {"Size", bytes.size()},
                                                       {"SizeName", "3 MB"},
                                                       {"Key", key->data.toStdString()}});
        w.cipher("card-org")["RevisionDate"] = "2026-03-01T00:00:00.000Z"; // as a server does
        w.serveReply();
        FakeReply reply = FakeReply::json(200, {{"id", "card-org"}});
        reply.delayMs = 300; // long enough to see the progress
        return reply;
    });
    ItemViewWorld::click(s, "addAttachmentButton");
    // The delayed reply keeps the upload running long enough for this state to be seen; the
    // progress takes the button's place meanwhile.
    WAIT_FOR(s->isAdding());
    EXPECT_TRUE(s->findChild<QWidget*>("addAttachmentProgress")->isVisible());
    EXPECT_FALSE(s->findChild<QToolButton*>("addAttachmentButton")->isVisible());
    // The wait spans encrypting and sending three MiB and the peer's run inside the handler, so it
    // has a longer limit of its own. If it runs out, the snack bar's text is printed, which names
    // an upload error if there was one.
    ASSERT_TRUE(waitUntil([&] { return w.item("card-org").attachments.size() == 2; }, 30000))
        << w.snack().toStdString();
    settle();
    EXPECT_EQ(opened.at("fileName"), "scan ✓.png");
    EXPECT_EQ(*codec::base64Decode(qs(opened.at("content"))), bytes);
    auto* page = qobject_cast<ItemDetailPage*>(w.navigator->currentPage());
    // The reload decrypts the item again; its view comes back once it has.
    WAIT_FOR(page->view() != nullptr);
    s = page->view()->attachmentsSection();
    WAIT_FOR(!s->isAdding());
    settle();
    ASSERT_NE(row(s, "att-new"), nullptr);
    // The server was given only the encrypted name, so the readable one here shows that the reload
    // decrypted it with the new attachment's key.
    EXPECT_EQ(row(s, "att-new")->findChild<QLabel*>("attachmentName")->text(), "scan ✓.png");
    EXPECT_FALSE(w.snackBars->isShowing());
}

TEST_F(AttachmentsTest, ACancelledDialogOrAnEmptyFileUploadsNothing) {
    AttachmentsSection* s = sectionOf("card-org");
    // No file has been chosen on the fake platform yet, so this first click stands for a cancelled
    // dialog.
    ItemViewWorld::click(s, "addAttachmentButton");
    const QString empty = w.dir.filePath("empty.txt");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, leaving zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    w.platform->chosenFile = empty;
    ItemViewWorld::click(s, "addAttachmentButton");
    WAIT_FOR(!s->isAdding());
    // Both clicks reached the file dialog, so the missing upload is not down to a button that did
    // nothing.
    EXPECT_EQ(w.platform->fileDialogs, 2);
    EXPECT_TRUE(w.requestsTo("POST", "/api/ciphers/card-org/attachment").empty());
    EXPECT_FALSE(w.snackBars->isShowing());
}

TEST_F(AttachmentsTest, AFailedUploadShowsTheErrorAndTheAddButtonComesBack) {
    AttachmentsSection* s = sectionOf("card-org");
    const QString file = w.dir.filePath("note.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("text");
    }
    w.platform->chosenFile = file;
    w.server.route("POST", "/api/ciphers/card-org/attachment",
                   FakeReply::json(413, {{"message", "too large"}}));
    ItemViewWorld::click(s, "addAttachmentButton");
    WAIT_FOR(w.snackBars->isShowing());
    // Only the prefix is compared, which leaves the wording of the rest free.
    EXPECT_TRUE(w.snack().startsWith("Error: "));
    // The error may show before the section has left its adding state, so the button is checked
    // only after this second wait.
    WAIT_FOR(!s->isAdding());
    EXPECT_TRUE(s->findChild<QToolButton*>("addAttachmentButton")->isVisible());
}

} // namespace
} // namespace kelvory::test
