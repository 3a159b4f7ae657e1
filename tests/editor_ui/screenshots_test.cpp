// Grabs the editor of every item type, and its folder, date and SSH key-type dialogs, in light and dark,
// English and German, into build/<preset>/screenshots/ for someone to look at: clipped or
// overlapping text and empty areas are faults no assertion here sees.
#include "editor_fixture.h"

#include "shell/editor/editor_date_field.h"
#include "shell/editor/folder_picker_field.h"
#include "tests/support/screenshots.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>

#include <set>
#include <string_view>

namespace kelvory::test {
namespace {

// A key pair made by ssh-keygen in dir: the private key file's text (the public key beside it,
// with ".pub").
QString sshKeyFile(const QTemporaryDir& dir, const char* type, const char* bits) {
    const QString path =
        dir.filePath(QStringLiteral("key_%1_%2").arg(QLatin1String(type), QLatin1String(bits ? bits : "")));
    QStringList args{"-q", "-t", QString::fromLatin1(type), "-N", "", "-C", "ada@laptop", "-f", path};
    if (bits != nullptr) {
        args << "-b" << QString::fromLatin1(bits);
    }
    EXPECT_EQ(runTool("ssh-keygen", args).exitCode, 0) << type;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// The box fits its lines to its width, which the box just revealed may get only some turns of
// the event loop later on a busy machine (fitted before it, a key wraps at every few characters
// and fills all fourteen lines): its height counts once it has stopped changing.
int settledHeight(const QWidget* box) {
    int last = -1;
    for (int still = 0; still < 5;) {
        QTest::qWait(20);
        still = box->height() == last ? still + 1 : 0;
        last = box->height();
    }
    return last;
}

// The character counts of the lines that a paragraph of the box wraps into, but its last:
// equal when the box wraps at any character, uneven when it breaks at "/" or "+".
std::set<int> wrappedLineLengths(const QPlainTextEdit* box) {
    std::set<int> lengths;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i + 1 < layout->lineCount(); ++i) {
            lengths.insert(layout->lineAt(i).textLength());
        }
    }
    return lengths;
}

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

// The private key box grows with a key from its five lines: an Ed25519 key shows whole, an RSA
// key fills fourteen lines and scrolls for the rest. Grabbed with the RSA key in both themes
// and two languages.
TEST(EditorScreenshots, ThePrivateKeyBoxGrowsWithTheKeyUpToFourteenLines) {
    QApplication::setCursorFlashTime(0);
    AppLanguage language;
    EditorWorld w;
    const QString rsa = sshKeyFile(w.dir, "rsa", "3072");
    const QString ed25519 = sshKeyFile(w.dir, "ed25519", nullptr);
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            w.window.resize(900, 1300);
            ItemEditorScreen* editor = openEditor(w, {.type = CipherType::sshKey});
            ASSERT_NE(editor, nullptr);
            clickButton(editor, "privateKeyRevealButton");
            QPlainTextEdit* box = textField(editor, "privateKeyField")->textEdit();
            const int line = box->fontMetrics().lineSpacing();
            settle();
            EXPECT_GE(box->viewport()->height(), 5 * line); // empty: its five lines
            EXPECT_LT(box->viewport()->height(), 6 * line);

            box->setPlainText(ed25519);
            const int ed25519Height = settledHeight(box);
            EXPECT_EQ(box->verticalScrollBar()->maximum(), 0) << "an Ed25519 key shows whole";

            box->setPlainText(rsa);
            (void)settledHeight(box);
            EXPECT_GE(box->viewport()->height(), 14 * line);
            EXPECT_LT(box->viewport()->height(), 15 * line);
            EXPECT_GT(box->height(), ed25519Height);
            EXPECT_GT(box->verticalScrollBar()->maximum(), 0) << "the rest of an RSA key scrolls";
            saveScreenshot(*w.navigator->currentPage(),
                           QStringLiteral("editor_ssh_rsa_key_%1_%2")
                               .arg(b == Brightness::dark ? "dark" : "light", QString::fromLatin1(code)));
            w.navigator->pop();
            settle();
        }
    }
    applyTheme(Brightness::light);
}

// A 4096-bit RSA key, which the editor itself generates, in both boxes: the public key shows
// whole, and both wrap into even lines, never at a "/" or "+" of the Base64.
TEST(EditorScreenshots, BothKeyBoxesWrapAKeyAtAnyCharacterAndThePublicOneShowsWhole) {
    QApplication::setCursorFlashTime(0);
    AppLanguage language;
    EditorWorld w;
    const QString privateKey = sshKeyFile(w.dir, "rsa", "4096");
    QFile publicFile(w.dir.filePath(QStringLiteral("key_rsa_4096.pub")));
    ASSERT_TRUE(publicFile.open(QIODevice::ReadOnly));
    const QString publicKey = QString::fromUtf8(publicFile.readAll()).trimmed();
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        applyTheme(b);
        language.set("en");
        w.window.resize(900, 1300);
        ItemEditorScreen* editor = openEditor(w, {.type = CipherType::sshKey});
        ASSERT_NE(editor, nullptr);
        clickButton(editor, "privateKeyRevealButton");
        QPlainTextEdit* publicBox = textField(editor, "publicKeyField")->textEdit();
        QPlainTextEdit* privateBox = textField(editor, "privateKeyField")->textEdit();
        publicBox->setPlainText(publicKey);
        privateBox->setPlainText(privateKey);
        (void)settledHeight(publicBox);
        (void)settledHeight(privateBox);
        EXPECT_EQ(publicBox->verticalScrollBar()->maximum(), 0) << "all of the public key is in view";
        EXPECT_GT(publicBox->document()->firstBlock().layout()->lineCount(), 3);
        EXPECT_EQ(wrappedLineLengths(publicBox).size(), 1U);
        EXPECT_LE(wrappedLineLengths(privateBox).size(), 1U);
        saveScreenshot(
            *w.navigator->currentPage(),
            QStringLiteral("editor_ssh_rsa4096_key_%1").arg(b == Brightness::dark ? "dark" : "light"));
        w.navigator->pop();
        settle();
    }
    applyTheme(Brightness::light);
}

} // namespace
} // namespace kelvory::test
