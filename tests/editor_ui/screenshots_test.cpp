// Grabs the editor of every item type, and its folder, date and SSH key-type dialogs, in light and dark,
// English and German, into build/<preset>/screenshots/ for someone to look at: clipped or
// overlapping text and empty areas are faults no assertion here sees.
#include "editor_fixture.h"

#include "shell/editor/editor_date_field.h"
#include "shell/editor/folder_picker_field.h"
#include "tests/support/screenshots.h"

#include <QPushButton>

#include <string_view>

namespace kelvory::test {
namespace {

TEST(EditorScreenshots, EveryItemTypeAndTheDialogsInBothThemesAndTwoLanguages) {
    QApplication::setCursorFlashTime(0);
    AppLanguage language;
    EditorWorld w;
    w.tools().passwordGenerator = [](QWidget*, auto) {};
    const QStringList ids{"login-own-key", "card-org", "identity-org", "ssh-org", "note-personal"};
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            w.window.resize(720, 2200);
            for (const QString& id : ids) {
                ItemEditorScreen* editor = openEditor(w, {.id = id});
                ASSERT_NE(editor, nullptr) << id.toStdString();
                settle();
                saveScreenshot(*w.navigator->currentPage(), QStringLiteral("editor_") + id + suffix);
                w.navigator->pop();
            }
            // A new login at a narrow width, the name validated blank.
            w.window.resize(400, 1400);
            ItemEditorScreen* editor = openEditor(w, {.type = CipherType::login});
            clickButton(editor, "saveButton");
            settle();
            saveScreenshot(*w.navigator->currentPage(), QStringLiteral("editor_new_login_narrow") + suffix);
            QTest::mouseClick(editor->findChild<FolderPickerField*>()->box(), Qt::LeftButton);
            QDialog* tree = shownDialog("folderPickerDialog");
            ASSERT_NE(tree, nullptr);
            // Qt's own Cancel in the app's language, as the running app shows it.
            auto* cancel = tree->findChild<QPushButton*>(QStringLiteral("cancelButton"));
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(),
                      QString::fromUtf8(code == std::string_view("de") ? "Abbrechen" : "Cancel"));
            saveScreenshot(*tree, QStringLiteral("editor_folder_picker") + suffix);
            w.navigator->closeDialogs();
            editor->findChild<FolderPickerField*>()->showCreateFolderDialog();
            QDialog* create = shownDialog("createFolderDialog");
            ASSERT_NE(create, nullptr);
            saveScreenshot(*create, QStringLiteral("editor_new_folder") + suffix);
            w.navigator->closeDialogs();
            QTest::mouseClick(editor->findChild<EditorDateField*>()->box(), Qt::LeftButton);
            QDialog* picker = shownDialog("expiryPickerDialog");
            ASSERT_NE(picker, nullptr);
            saveScreenshot(*picker, QStringLiteral("editor_expiry_picker") + suffix);
            w.navigator->closeDialogs();
            settle();
            w.navigator->pop();
            ItemEditorScreen* sshEditor = openEditor(w, {.id = "ssh-org"});
            ASSERT_NE(sshEditor, nullptr);
            clickButton(sshEditor, "generateSshKeyButton");
            QDialog* chooser = shownDialog("sshKeyTypeDialog");
            ASSERT_NE(chooser, nullptr);
            saveScreenshot(*chooser, QStringLiteral("editor_ssh_key_type") + suffix);
            w.navigator->closeDialogs();
            settle();
            w.navigator->pop();
        }
    }
    applyTheme(Brightness::light);
}

} // namespace
} // namespace kelvory::test
