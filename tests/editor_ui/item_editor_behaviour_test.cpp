// What the editor does around the save over the server vault: leaving with unsaved changes, a
// vault that closed meanwhile, an edit made offline, the progress while saving, the URL rows,
// the generators, the folder picker and the expiry date.
#include "editor_fixture.h"
#include "shell/editor/editor_date_field.h"
#include "shell/editor/editor_picker_box.h"
#include "shell/editor/folder_picker_field.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialogButtonBox>

namespace kelvory::test {
namespace {

// The back button compares the form with the item it was opened on: equal means leave at once,
// different means ask. Declining must keep both the page and the typed text.
TEST(ItemEditorClose, LeavingWithUnsavedChangesAsksFirstAndLeavingUnchangedDoesNot) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.id = "note-personal"});
    ASSERT_NE(editor, nullptr);
    clickButton(editor, "backButton");
    EXPECT_FALSE(w.editorShown()); // nothing changed: gone at once

    editor = openEditor(w, {.id = "note-personal"});
    typeInto(editor, "notesField", "changed");
    clickButton(editor, "backButton");
    // The first answer refuses to discard, so the editor stays and the same button can ask again.
    answerDialog(false);
    EXPECT_TRUE(w.editorShown());
    EXPECT_EQ(textField(editor, "notesField")->text(), "changed");
    clickButton(editor, "backButton");
    answerDialog(true);
    EXPECT_FALSE(w.editorShown());
    // Discarding must not save on the way out: no update was sent, and the vault still holds the
    // stored notes.
    EXPECT_TRUE(w.requestsTo("PUT", "/api/ciphers/note-personal").empty());
    EXPECT_EQ(w.item("note-personal").notes, "1111 2222 3333");
}

// The editor can outlive the loaded vault. A save then has nothing to update, so it must report
// the failure and leave the typed text where the user can still copy it.
TEST(ItemEditorSave, AnUpdateWhileTheVaultIsNotLoadedFailsAndKeepsTheEditorOpen) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.id = "note-personal"});
    ASSERT_NE(editor, nullptr);
    typeInto(editor, "notesField", "written after the lock");
    // Empties the vault's state under the open editor; the editor itself is not told to close.
    w.vault->clearVaultOnLock();
    settle();
    clickButton(editor, "saveButton");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_EQ(w.snackBars->text(), "Vault locked");
    EXPECT_TRUE(w.editorShown());
    EXPECT_EQ(textField(editor, "notesField")->text(), "written after the lock");
    // The refusal happens before anything goes out to the server.
    EXPECT_TRUE(w.requestsTo("PUT", "/api/ciphers/note-personal").empty());
}

// Runs once in each language with a fresh world, since the message is translated while the HTTP
// status has to appear in both.
TEST(ItemEditorSave, ANewItemTheServerRefusesSaysSoWithTheStatusAndKeepsTheEditorOpen) {
    for (const char* code : {"en", "de"}) {
        EditorWorld w;
        AppLanguage language;
        language.set(code);
        // Takes the place of the answer EditorWorld set up for new items, which would have
        // accepted this one.
        w.server.route("POST", "/api/ciphers", FakeReply::json(404, nlohmann::json::object()));
        ItemEditorScreen* editor = openEditor(w, {.type = CipherType::login});
        ASSERT_NE(editor, nullptr);
        typeInto(editor, "nameField", "Refused");
        clickButton(editor, "saveButton");
        WAIT_FOR(w.snackBars->isShowing());
        // Must show as an error, not as an ordinary notice.
        EXPECT_TRUE(w.snackBars->isError());
        EXPECT_EQ(w.snackBars->text(),
                  QString::fromLatin1(code) == "en"
                      ? QStringLiteral("The server refused the request (HTTP 404).")
                      : QStringLiteral("Der Server hat die Anfrage abgelehnt (HTTP 404)."));
        EXPECT_TRUE(w.editorShown());
    }
}

// A dropped connection is treated differently from a refusal: the edit is kept as a pending write,
// the editor closes as after a normal save, and the next load of the vault sends it.
TEST(ItemEditorSave, AnEditMadeOfflineIsQueuedAndReachesTheServerOnTheNextSync) {
    EditorWorld w;
    FakeReply gone;
    // The server hangs up without an answer, which looks to the client like being offline. An HTTP
    // error status would be a refusal instead.
    gone.close = true;
    w.server.route("PUT", "/api/ciphers/note-personal", gone);
    ItemEditorScreen* editor = openEditor(w, {.id = "note-personal"});
    typeInto(editor, "notesField", "edited offline");
    clickButton(editor, "saveButton");
    WAIT_FOR(!w.editorShown());
    auto loaded = w.vault->currentLoadedState();
    EXPECT_EQ(loaded->pendingWrites, 1);

    // Forgets the failed attempt, so the count further down sees just the replay.
    w.server.clearRequests();
    // The server has to accept the update before the vault loads, or the replay would fail like
    // the first attempt.
    w.echoUpdates("note-personal");
    await(w.vault->loadVault());
    const auto sent = w.requestsTo("PUT", "/api/ciphers/note-personal");
    ASSERT_EQ(sent.size(), 1u); // the replay
    // The body is encrypted, so the peer opens it with the vault's keys to show what the server
    // would really store.
    const nlohmann::json opened = openedRequest(w.made, sent.back(), "note-personal");
    EXPECT_EQ(opened["notes"], "edited offline");
    // The name was not edited, yet it must be in the request: the replay carries the item, not
    // only the changed field.
    EXPECT_EQ(opened["name"], "Recovery codes");
    // The accepted write leaves the queue, so a further sync will not send it again.
    EXPECT_EQ(w.vault->currentLoadedState()->pendingWrites, 0);
}

TEST(ItemEditorSave, WhileASaveRunsTheProgressRingStandsInForSave) {
    EditorWorld w;
    w.server.route("PUT", "/api/ciphers/note-personal", [](const RecordedRequest& request) {
        OrderedJson c = OrderedJson::parse(request.body.toStdString());
        c["id"] = "note-personal";
        c["revisionDate"] = "2026-03-01T00:00:00.000Z";
        FakeReply r;
        r.body = QByteArray::fromStdString(c.dump());
        // Holds the answer back for 400 ms, so the checks after the click see the save still
        // running.
        r.delayMs = 400;
        return r;
    });
    ItemEditorScreen* editor = openEditor(w, {.id = "note-personal"});
    typeInto(editor, "notesField", "slow");
    clickButton(editor, "saveButton");
    // These checks come straight after the click without waiting for a result; a wait here could
    // let the save finish and the page close.
    EXPECT_TRUE(editor->isBusy());
    EXPECT_FALSE(editor->findChild<QPushButton*>("saveButton")->isVisible());
    EXPECT_TRUE(editor->findChild<QWidget*>("saveProgress")->isVisible());
    // Lets the delayed answer arrive before the world is destroyed.
    WAIT_FOR(!w.editorShown());
}

// Rows are added and removed in place, with labels and remove buttons following the current count.
// One row has no remove button, so a login cannot end up without a URL field.
TEST(ItemEditorLogin, UrlRowsAreNumberedAndTheLastOneCannotBeRemoved) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.id = "login-pascal"});
    ASSERT_NE(editor, nullptr);
    // Searches again on each call, because adding and removing rows changes the set of fields.
    const auto rows = [&] { return editor->findChildren<EditorTextField*>("uriField"); };
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0]->text(), "https://mail.example");
    EXPECT_EQ(editor->findChild<QToolButton*>("removeUrlButton"), nullptr);
    clickButton(editor, "addUrlButton");
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[1]->label()->text(), "URL 2");
    // With a second row present, the first becomes removable too.
    EXPECT_EQ(editor->findChildren<QToolButton*>("removeUrlButton").size(), 2);
    // Removes the stored URL, not the new empty row, so the row that is left has to move up from
    // "URL 2" to "URL 1".
    QTest::mouseClick(editor->findChildren<QToolButton*>("removeUrlButton")[0], Qt::LeftButton);
    settle();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0]->label()->text(), "URL 1");
    // The empty text shows that the right row went: the remaining one is the row that was added.
    EXPECT_EQ(rows()[0]->text(), "");
    EXPECT_EQ(editor->findChild<QToolButton*>("removeUrlButton"), nullptr);

    // Three stored URIs show as three rows in their order.
    editor = openEditor(w, {.id = "login-own-key"});
    QStringList texts;
    for (EditorTextField* f : editor->findChildren<EditorTextField*>("uriField")) {
        texts << f->text();
    }
    EXPECT_EQ(texts, (QStringList{"https://bank.example/login", "androidapp://com.bank"}));
}

// The editor takes its generators from the shared tool dialogs and shows a button just for those
// that are filled. The buttons are decided when the editor is built, so each change to the tools
// is followed by opening a new editor.
TEST(ItemEditorLogin, TheGeneratorsShowOnlyWhenTheToolsFillThemAndAPickedPasswordShowsInClear) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::login});
    for (const char* hidden : {"generatePasswordButton", "urlTemplateButton", "urlFormatsHelpButton"}) {
        EXPECT_EQ(editor->findChild<QToolButton*>(hidden), nullptr) << hidden;
    }

    int opened = 0;
    // Stands in for the password dialog. It calls back at once on the first opening and not at all
    // on the second, which is how a cancelled dialog looks to the editor.
    w.tools().passwordGenerator = [&opened](QWidget*, std::function<void(const QString&)> picked) {
        if (++opened == 1) {
            picked(QStringLiteral("G3n-erated!"));
        } // the second opening is cancelled
    };
    editor = openEditor(w, {.id = "login-pascal"});
    auto* password = editor->findChild<PasswordField*>("passwordFieldInput");
    EXPECT_FALSE(password->isRevealed());
    clickButton(editor, "generatePasswordButton");
    EXPECT_EQ(password->text(), "G3n-erated!");
    // A generated password is revealed so that the user can see what was picked; a stored one
    // starts hidden, as checked above.
    EXPECT_TRUE(password->isRevealed());
    password->revealAction()->trigger();
    EXPECT_FALSE(password->isRevealed());
    clickButton(editor, "generatePasswordButton");
    // A cancelled generator must not clear or replace the password.
    EXPECT_EQ(password->text(), "G3n-erated!");
    EXPECT_EQ(editor->form().password, "G3n-erated!");

    int helps = 0;
    w.tools().uriFormatsHelp = [&helps](QWidget*) { ++helps; };
    // Answers with a finished address at once, like a user who completes the connection dialog.
    w.tools().remoteConnectionEditor = [](QWidget*, std::function<void(const QString&)> picked) {
        picked(QStringLiteral("rdp://host:3389"));
    };
    // The editor opened above was built without these two tools.
    editor = openEditor(w, {.id = "login-pascal"});
    clickButton(editor, "urlFormatsHelpButton");
    EXPECT_EQ(helps, 1);
    clickButton(editor, "urlTemplateButton");
    EXPECT_EQ(textField(editor, "uriField")->text(), "rdp://host:3389");
    // The template replaced the address in the existing row; had it been appended, the list would
    // hold two entries.
    EXPECT_EQ(editor->form().uris, QStringList{"rdp://host:3389"});
}

// Walks one item through the folder picker: from its stored folder to none, to a newly created one
// and back to none, then saves. The box, the form and the request must agree about the choice.
TEST(ItemEditorFolder, ThePickerShowsTheTreeChoosesNoFolderAndMakesANewFolderThere) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.id = "login-own-key"});
    FolderPickerField* folder = editor->findChild<FolderPickerField*>();
    EXPECT_EQ(folder->box()->value(), "Finance ✓");
    EXPECT_FALSE(folder->box()->valueIsItalic());
    QTest::mouseClick(folder->box(), Qt::LeftButton);
    chooseFolderTile("folderTile:none");
    EXPECT_EQ(folder->box()->value(), "No folder");
    // The italic type sets the placeholder apart from a real folder that happens to be called "No
    // folder".
    EXPECT_TRUE(folder->box()->valueIsItalic());

    // "New folder" closes the tree and asks for a name; a blank one keeps the dialog open.
    QTest::mouseClick(folder->box(), Qt::LeftButton);
    chooseFolderTile("newFolderButton");
    QDialog* create = shownDialog("createFolderDialog");
    ASSERT_NE(create, nullptr);
    auto* name = create->findChild<QLineEdit*>("folderNameInput");
    // Spaces alone count as blank, so Return must neither create a folder nor close the dialog.
    QTest::keyClicks(name, "   ");
    QTest::keyClick(name, Qt::Key_Return);
    settle();
    EXPECT_TRUE(create->isVisible());
    name->clear();
    QTest::keyClicks(name, " Personal/Drafts ");
    QTest::keyClick(name, Qt::Key_Return);
    WAIT_FOR(shownDialog("createFolderDialog") == nullptr);
    // The box shows the last part of the path: " Personal/Drafts " ends up as "Drafts", without
    // the outer spaces.
    WAIT_FOR(folder->box()->value() == "Drafts");
    // This is the id the world's server gives to a new folder, so the form refers to the stored
    // folder and not to its name.
    EXPECT_EQ(editor->form().folderId, "folder-new");
    QTest::mouseClick(folder->box(), Qt::LeftButton);
    QDialog* tree = shownDialog("folderPickerDialog");
    ASSERT_NE(tree, nullptr);
    auto* drafts = tree->findChild<QPushButton*>("folderTile:folder-new");
    ASSERT_NE(drafts, nullptr);
    // The new folder must be in the tree already, marked as the current choice.
    EXPECT_TRUE(drafts->isChecked());
    EXPECT_TRUE(tree->findChild<QPushButton*>("folderTile:folder-2")->isEnabled());
    chooseFolderTile("folderTile:none");

    clickButton(editor, "saveButton");
    w.echoUpdates("login-own-key");
    // Saving runs in the background, so the request is awaited before its body is opened.
    WAIT_FOR(!w.requestsTo("PUT", "/api/ciphers/login-own-key").empty());
    // "No folder" must reach the server as null, which takes the item out of the folder it was
    // stored in.
    EXPECT_EQ(openedRequest(w.made, w.requestsTo("PUT", "/api/ciphers/login-own-key")[0],
                            "login-own-key")["folderId"],
              nullptr);
}

// The folder box built in one theme, and the tree's chosen tile opened in it, show the other
// theme's colours after a switch: the box's outline and glyph, the tile's tint.
TEST(ItemEditorFolder, TheBoxAndTheChosenTileFollowAThemeSwitch) {
    // Ends in light, as the screenshots leave it.
    for (const auto& [built, shown] :
         {std::pair{Brightness::light, Brightness::dark}, std::pair{Brightness::dark, Brightness::light}}) {
        // Names the direction of the switch in a failure message, since both passes run the same
        // checks.
        SCOPED_TRACE(shown == Brightness::dark ? "to dark" : "to light");
        // The theme has to be set before the world is built, so that the widgets pick up their
        // first colours from it.
        applyTheme(built);
        EditorWorld w;
        ItemEditorScreen* editor = openEditor(w, {.id = "login-own-key"});
        EditorPickerBox* box = editor->findChild<FolderPickerField*>()->box();
        QTest::mouseClick(box, Qt::LeftButton);
        QDialog* tree = shownDialog("folderPickerDialog");
        ASSERT_NE(tree, nullptr);
        QPushButton* chosen = nullptr;
        // The checked tile is looked up by state, so the test does not depend on the id of the
        // item's folder.
        for (QPushButton* tile : tree->findChildren<QPushButton*>()) {
            if (tile->objectName().startsWith("folderTile:") && tile->isChecked()) {
                chosen = tile;
            }
        }
        ASSERT_NE(chosen, nullptr);
        // Both the box and the open tree exist by now, so they have to react to the change;
        // building them anew would hide a colour kept from before.
        applyTheme(shown);
        settle();

        const ColorScheme& s = appColorScheme(shown);
        const QImage frame = box->grab().toImage();
        // Column 0 at half height lies on the box's left outline, away from the corners.
        EXPECT_EQ(QColor(frame.pixel(0, frame.height() / 2)).name().toStdString(),
                  s.outlineVariant.name().toStdString());
        QLabel* glyph = box->findChildren<QLabel*>().front();
        EXPECT_EQ(glyph->palette().color(glyph->foregroundRole()).name().toStdString(),
                  s.onSurfaceVariant.name().toStdString());
        // The tile alone draws its tint over nothing: a translucent primary.
        const QImage tile = chosen->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Taken near the right edge at half height, inside the tile but away from its outer
        // border.
        const QColor tint = tile.pixelColor(tile.width() - 3, tile.height() / 2);
        // Neither fully transparent nor opaque: the tint exists and lets the background through.
        EXPECT_GT(tint.alpha(), 0);
        EXPECT_LT(tint.alpha(), 255);
        // A translucent pixel loses precision when its colour is stored multiplied by alpha. At
        // alpha 30, a channel of 100 is kept as 12 and comes back as 102, so the comparison allows
        // a few steps.
        EXPECT_NEAR(tint.red(), s.primary.red(), 8);
        EXPECT_NEAR(tint.green(), s.primary.green(), 8);
        EXPECT_NEAR(tint.blue(), s.primary.blue(), 8);
        // The tree is still open and belongs to this pass's world, which ends with the loop body.
        w.navigator->closeDialogs();
        settle();
    }
}

// A failed creation is reported inside the dialog, which stays open for another try. The item's
// folder must not change until the server has accepted the new one.
TEST(ItemEditorFolder, AFolderTheServerRefusesShowsItsErrorAndTheItemsFolderStays) {
    EditorWorld w;
    // Replaces the world's accepting answer for new folders.
    w.server.route("POST", "/api/folders", FakeReply::json(500, {{"message", "no"}}));
    ItemEditorScreen* editor = openEditor(w, {.id = "note-personal"});
    FolderPickerField* folder = editor->findChild<FolderPickerField*>();
    // Opens the name dialog directly, without going through the folder tree first.
    folder->showCreateFolderDialog();
    QDialog* create = shownDialog("createFolderDialog");
    ASSERT_NE(create, nullptr);
    QTest::keyClicks(create->findChild<QLineEdit*>("folderNameInput"), "Work");
    QTest::mouseClick(create->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    auto* error = create->findChild<QLabel*>("createFolderError");
    WAIT_FOR(error->isVisible());
    EXPECT_EQ(error->text(), "The server could not complete the request (HTTP 500).");
    // The button has to be usable again after the failure, or the user could not retry without
    // reopening the dialog.
    EXPECT_TRUE(create->findChild<QPushButton*>("okButton")->isEnabled());
    // The form keeps the item's stored folder, shown as "Personal" in the box below.
    EXPECT_EQ(editor->form().folderId, "folder-2");
    QTest::mouseClick(create->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(folder->box()->value(), "Personal");
}

// Sets an expiry date on a login that has none and clears it again, following the box, the clear
// button and the form through each state.
TEST(ItemEditorExpiry, ThePickerStartsNinetyDaysAheadAndClearingShowsNoExpiry) {
    EditorWorld w;
    const DateTime::Fields f = w.clock->now().fields();
    // Today comes from the world's clock and not from the system, so the expected dates match what
    // the editor computes.
    const QDate today(f.year, f.month, f.day);
    ItemEditorScreen* editor = openEditor(w, {.id = "login-pascal"});
    auto* field = editor->findChild<EditorDateField*>();
    EXPECT_EQ(field->box()->value(), "No expiry");
    EXPECT_FALSE(field->clearButton()->isVisible());
    QTest::mouseClick(field->box(), Qt::LeftButton);
    QDialog* picker = shownDialog("expiryPickerDialog");
    ASSERT_NE(picker, nullptr);
    auto* calendar = picker->findChild<QCalendarWidget*>("expiryCalendar");
    // With no date stored, the calendar proposes 90 days from today.
    EXPECT_EQ(calendar->selectedDate(), today.addDays(90));
    // The lower limit is yesterday, so today itself can be chosen.
    EXPECT_EQ(calendar->minimumDate(), today.addDays(-1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
    calendar->setSelectedDate(QDate(2026, 7, 1));
    QTest::mouseClick(picker->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    settle();
    // The box writes the day first: 1 July, not 7 January.
    EXPECT_EQ(field->box()->value(), "01/07/2026");
    EXPECT_TRUE(field->clearButton()->isVisible());
    // The chosen day is kept as midnight UTC, so the local time zone does not move it to a
    // neighbouring date.
    EXPECT_EQ(editor->form().passwordExpiresAt, DateTime::utcFromFields(2026, 7, 1));
    QTest::mouseClick(field->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(field->box()->value(), "No expiry");
    EXPECT_FALSE(field->clearButton()->isVisible());
    // Clearing leaves no date at all in the form, which is the state the login started in.
    EXPECT_EQ(editor->form().passwordExpiresAt, std::nullopt);
}

} // namespace
} // namespace kelvory::test
