// Grabs the tools' dialogs in light and dark, English and German, into
// build/<preset>/screenshots/ for someone to look at: clipped or overlapping text, wrong colours
// and empty areas are faults no assertion here sees.
#include "tools/ui/password_generator_dialog.h"
#include "tools/ui/remote_connection_editor.h"
#include "tools/ui/uri_formats_help_dialog.h"

#include "tools_ui_fixture.h"

#include "tests/support/screenshots.h"

#include <QLineEdit>

namespace kelvory::test {
namespace {

// Each of the four theme and language pairs gets its own ToolsWorld and four grabs, sixteen in
// all. A dialog is opened, brought to the state worth seeing, saved and rejected before the next
// one opens; the suffix, such as "_dark_de", keeps the passes from sharing a name.
TEST(ToolsScreenshots, EveryDialogInBothThemesAndTwoLanguages) {
    // A zero flash time stops the text cursor blinking, so a grab of a focused field does not
    // depend on the moment it is taken.
    QApplication::setCursorFlashTime(0);
    AppLanguage language;
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            // Built after the theme and language are set, so the window and its dialogs are
            // created under them.
            ToolsWorld w;

            w.dialogs.passwordGenerator(w.page, {});
            auto* generator = w.open<PasswordGeneratorDialog>();
            ASSERT_NE(generator, nullptr);
            generator->notifier().setLength(64);
            settle();
            saveScreenshot(*generator, QStringLiteral("tools_password_generator") + suffix);
            generator->reject();

            w.dialogs.remoteConnectionEditor(w.page, {});
            auto* editor = w.open<RemoteConnectionEditor>();
            ASSERT_NE(editor, nullptr);
            click(child(editor, "templateType_rdp"));
            QTest::keyClicks(editor->form()->field(UriTemplateField::host), QStringLiteral("srv01"));
            QTest::keyClicks(editor->form()->field(UriTemplateField::username), QStringLiteral("admin"));
            // Above 65535, the highest port number, so the first grab shows the form with a
            // refused value.
            QTest::keyClicks(editor->form()->field(UriTemplateField::port), QStringLiteral("99999"));
            settle();
            saveScreenshot(*editor, QStringLiteral("tools_remote_connection_error") + suffix);
            // setText replaces the whole value; typing would add to the 99999 already there.
            editor->form()->field(UriTemplateField::port)->setText(QStringLiteral("3390"));
            settle();
            saveScreenshot(*editor, QStringLiteral("tools_remote_connection") + suffix);
            editor->reject();

            w.dialogs.uriFormatsHelp(w.page);
            auto* help = w.open<UriFormatsHelpDialog>();
            ASSERT_NE(help, nullptr);
            saveScreenshot(*help, QStringLiteral("tools_uri_formats_help") + suffix);
            help->reject();
        }
    }
    // The last pass leaves the dark theme applied to the whole application.
    applyTheme(Brightness::light);
}

} // namespace
} // namespace kelvory::test
