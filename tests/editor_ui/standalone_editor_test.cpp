// The item editor over the standalone vault: the real controller on a private database, items
// read back from the file after the vault is opened again.
#include "editor_fixture.h"

#include "session/standalone/standalone_vault_controller.h"
#include "shell/editor/folder_picker_field.h"
#include "tests/kit/standalone_window_world.h"
#include "tools/ssh_key_generator.h"

namespace kelvory::test {
namespace {

// Runs the item editor page against a standalone vault controller and checks what reached the
// vault by loading it again. The world opens a window with a home page, and each test puts an
// editor on top of it, fills it through its widgets and clicks save. A successful save takes the
// editor off the navigator, so tests wait for that before they read items back by name. Two tests
// lock the vault halfway to check that a failed write leaves the editor and its contents in place.
struct StandaloneEditorWorld : StandaloneWindowWorld {
    StandaloneEditorWorld() : StandaloneWindowWorld(Session::real) {
        pushHome();
        window.resize(640, 900);
        window.show();
    }
    bool editorShown() const {
        return navigator->currentPage()->objectName() == QStringLiteral("ItemEditorPage");
    }
    // The vault's items as the file holds them, read after opening it again.
    QList<ItemRef> reread() {
        await(controller().loadStandaloneVault());
        return controller().loadedStandaloneState()->items;
    }
    // The first item with the name wins, so names must be unique within a test. A missing name
    // records a failure without stopping the test, and the caller gets a default item. Each call
    // loads the vault again.
    VaultItem stored(const QString& name) {
        for (const ItemRef& item : reread()) {
            if (item->name == name) {
                return *item;
            }
        }
        ADD_FAILURE() << "not stored: " << name.toStdString();
        return {};
    }
};

TEST(StandaloneEditor, EveryTypeIsStoredAndReadBackAsTyped) {
    StandaloneEditorWorld w;
    ItemEditorForm key;
    struct Case {
        CipherType type;
        QString name;
        std::vector<std::pair<QString, QString>> typed;
    };
    const std::vector<Case> cases{
        {CipherType::login,
         "Login",
         {{"usernameField", " u "}, {"totpField", "JBSWY3DPEHPK3PXP"}, {"uriField", " https://x "}}},
        {CipherType::secureNote, "Note", {{"notesField", "  a note\n"}}},
        {CipherType::card, "Card", {{"cardNumberField", "4111"}, {"codeField", "999"}}},
        {CipherType::identity, "Identity", {{"firstNameField", "Anna"}, {"countryField", " IT "}}},
        {CipherType::sshKey, "Key", {}},
    };
    for (const Case& c : cases) {
        ItemEditorScreen* editor = openEditor(w, {.type = c.type, .standalone = true});
        ASSERT_NE(editor, nullptr);
        typeInto(editor, "nameField", c.name);
        for (const auto& [field, text] : c.typed) {
            typeInto(editor, field, text);
        }
        // The password is the exception to trimming: " pw " must be read back with both its
        // spaces.
        if (c.type == CipherType::login) {
            QTest::keyClicks(editor->findChild<QLineEdit*>("passwordFieldInput"), " pw ");
        }
        // The key pair is generated, not typed, so the form is copied here, before the save closes
        // the editor, to have something to compare the stored key with.
        if (c.type == CipherType::sshKey) {
            generateSshKeyIn(editor, "ecdsa");
            key = editor->form();
        }
        clickButton(editor, "saveButton");
        // The save finishes later than the click; going on at once could open the next editor over
        // this one or read the vault too early.
        WAIT_FOR(!w.editorShown());
    }
    const VaultItem login = w.stored("Login");
    EXPECT_EQ(login.login->username, "u");
    EXPECT_EQ(login.login->password, " pw ");
    EXPECT_EQ(login.login->uris, QStringList{"https://x"});
    EXPECT_EQ(w.stored("Note").notes, "a note");
    EXPECT_EQ(w.stored("Card").card->number, "4111");
    EXPECT_EQ(w.stored("Card").card->code, "999");
    EXPECT_EQ(w.stored("Identity").identity->country, "IT");
    const VaultItem ssh = w.stored("Key");
    EXPECT_EQ(ssh.sshKey->privateKey, key.privateKey);
    // Deriving the public key from the stored private key shows that the two still belong
    // together, not just that the text survived.
    const ToolResult read = publicKeyOf(*ssh.sshKey->privateKey, w.dir.path());
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), key.publicKey);

    // An edit of the stored item changes it in place.
    ItemEditorScreen* editor = openEditor(w, {.id = login.id, .standalone = true});
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>("editorTitle")->text(), "Edit");
    typeInto(editor, "usernameField", "carla");
    clickButton(editor, "saveButton");
    WAIT_FOR(!w.editorShown());
    EXPECT_EQ(w.stored("Login").login->username, "carla");
    // The five cases made five items; an edit stored as a new item would make six.
    EXPECT_EQ(w.reread().size(), 5);
}

TEST(StandaloneEditor, TheFolderPickerListsTheStandaloneFoldersAndMakesNewOnesThere) {
    StandaloneEditorWorld w;
    await(w.controller().createStandaloneFolder(QStringLiteral("Work")));
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::secureNote, .standalone = true});
    FolderPickerField* folder = editor->findChild<FolderPickerField*>();
    QTest::mouseClick(folder->box(), Qt::LeftButton);
    QDialog* tree = shownDialog("folderPickerDialog");
    ASSERT_NE(tree, nullptr);
    // Work is the one folder this test has made so far, so it is taken from index 0. Its tile is
    // found by the folder's id, not its name.
    const VaultFolder work = w.controller().loadedStandaloneState()->folders.at(0);
    EXPECT_NE(tree->findChild<QPushButton*>("folderTile:" + work.id), nullptr);
    QTest::mouseClick(tree->findChild<QPushButton*>("newFolderButton"), Qt::LeftButton);
    QDialog* create = shownDialog("createFolderDialog");
    ASSERT_NE(create, nullptr);
    QTest::keyClicks(create->findChild<QLineEdit*>("folderNameInput"), "Work/Drafts");
    QTest::keyClick(create->findChild<QLineEdit*>("folderNameInput"), Qt::Key_Return);
    // The box shows just the last part of the path, "Drafts", though the folder's name is
    // "Work/Drafts". Waiting for it ensures that the new folder is chosen before the note is
    // saved.
    WAIT_FOR(folder->box()->value() == "Drafts");
    typeInto(editor, "nameField", "Filed");
    clickButton(editor, "saveButton");
    WAIT_FOR(!w.editorShown());
    // This loads the vault again, so the folders read below come from the same reload as the item.
    const VaultItem filed = w.stored("Filed");
    QStringList names;
    const QList<VaultFolder> folders = w.controller().loadedStandaloneState()->folders;
    for (const VaultFolder& f : folders) {
        names << f.name;
        if (f.id == filed.folderId) {
            EXPECT_EQ(f.name, "Work/Drafts");
        }
    }
    EXPECT_TRUE(names.contains("Work/Drafts"));
    // The name check in the loop runs only for a matching folder; a note stored without a folder
    // would slip past it and is caught here.
    EXPECT_TRUE(filed.folderId.has_value());
}

TEST(StandaloneEditor, ANewFolderTheLockedVaultCannotMakeShowsItsErrorAndTheItemsFolderStays) {
    StandaloneEditorWorld w;
    const VaultFolder work = await(w.controller().createStandaloneFolder(QStringLiteral("Work")));
    VaultItem note = noteItem({}, "Filed", "n");
    note.folderId = work.id;
    await(w.controller().saveStandaloneItem(note));
    // The note was built with an empty id, so the id to open it by comes from the stored copy.
    const VaultItem filed = w.stored("Filed");
    ItemEditorScreen* editor = openEditor(w, {.id = filed.id, .standalone = true});
    ASSERT_NE(editor, nullptr);
    FolderPickerField* folder = editor->findChild<FolderPickerField*>();
    EXPECT_EQ(folder->box()->value(), "Work");
    QTest::mouseClick(folder->box(), Qt::LeftButton);
    chooseFolderTile("newFolderButton");
    QDialog* create = shownDialog("createFolderDialog");
    ASSERT_NE(create, nullptr);
    QTest::keyClicks(create->findChild<QLineEdit*>("folderNameInput"), "Drafts");
    // The vault locks (idle time, the tray) while the dialog is open.
    w.controller().lockStandaloneVault();
    settle();
    auto* ok = create->findChild<QPushButton*>("okButton");
    QTest::mouseClick(ok, Qt::LeftButton);
    auto* error = create->findChild<QLabel*>("createFolderError");
    WAIT_FOR(error->isVisible());
    EXPECT_EQ(error->text(), "Vault locked");
    // After the error the dialog stays open with its OK button enabled, and the form still holds
    // the id of Work.
    EXPECT_TRUE(create->isVisible());
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(editor->form().folderId, work.id);
    QTest::mouseClick(create->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(shownDialog("createFolderDialog"), nullptr);
    EXPECT_EQ(editor->form().folderId, work.id);
    EXPECT_TRUE(w.editorShown());
}

TEST(StandaloneEditor, ASaveWhileTheVaultIsLockedFailsAndKeepsTheEditorOpen) {
    StandaloneEditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::secureNote, .standalone = true});
    typeInto(editor, "nameField", "Late");
    w.controller().lockStandaloneVault();
    clickButton(editor, "saveButton");
    // Waiting for the message comes first: before the save has failed, the editor would still be
    // open anyway and the checks below would prove nothing.
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_EQ(w.snackBars->text(), "Vault locked");
    EXPECT_TRUE(w.editorShown());
    EXPECT_EQ(textField(editor, "nameField")->text(), "Late");
}

} // namespace
} // namespace kelvory::test
