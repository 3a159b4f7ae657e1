/*
 * Covers the form that builds a connection URI from a chosen type and its fields, the editor
 * dialog around it, and the help dialog listing the formats. The fixture drives the bare form: a
 * type chip is clicked, text is typed into the fields, and the preview and the field errors are
 * read back. The type has to come first, because a field does not exist until one is chosen. The
 * editor test opens the dialog through its public entry point and collects the URIs handed back.
 */
#include "tools/ui/remote_connection_editor.h"
#include "tools/ui/uri_formats_help_dialog.h"

#include "tools_ui_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kelvory::test {
namespace {

using F = UriTemplateField;

struct TemplateFormTest : ::testing::Test {
    AppLanguage language;
    RemoteConnectionForm form;

    TemplateFormTest() {
        // Set before any text is compared, as the expected error messages are the English ones.
        language.set("en");
        form.resize(360, 600);
        form.show();
        settle();
    }
    void choose(const char* scheme) { click(child(&form, (std::string("templateType_") + scheme).c_str())); }
    // Clears first, so the text replaces what was there. The assertion leaves only this helper
    // when the field is missing; the calling test goes on.
    void type(F field, const QString& text) {
        QLineEdit* edit = form.field(field);
        ASSERT_NE(edit, nullptr);
        edit->clear();
        QTest::keyClicks(edit, text);
        settle();
    }
    // Counts visible fields only and keeps the order in which Qt lists the children, so the
    // expected lists check the order of the fields too.
    std::vector<QString> shownFields() const {
        std::vector<QString> names;
        for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
            if (edit->isVisible()) {
                names.push_back(edit->objectName());
            }
        }
        return names;
    }
};

TEST_F(TemplateFormTest, EachTypeAsksForItsFieldsAndThePreviewFollowsEveryKeystroke) {
    EXPECT_TRUE(shownFields().empty());
    EXPECT_EQ(form.shownPreview(), "");

    choose("anydesk");
    EXPECT_EQ(shownFields(), std::vector<QString>{"templateDeviceId"});
    type(F::deviceId, QStringLiteral(" 123 456 789 "));
    // The ends are trimmed; the inner blanks are encoded, so they stay part of the identifier.
    EXPECT_EQ(form.shownPreview(), "anydesk://123%20456%20789");

    choose("rdp");
    EXPECT_EQ(shownFields(), (std::vector<QString>{"templateHost", "templatePort", "templateUsername"}));
    EXPECT_EQ(form.field(F::port)->placeholderText(), "3389");
    type(F::host, QStringLiteral("srv01"));
    // The port is left out while its field is empty: 3389 is just a placeholder and does not enter
    // the URI.
    EXPECT_EQ(form.shownPreview(), "rdp://srv01");
    type(F::port, QStringLiteral("3390"));
    type(F::username, QStringLiteral("admin"));
    EXPECT_EQ(form.shownPreview(), "rdp://admin@srv01:3390");

    choose("ftp");
    EXPECT_EQ(shownFields(), (std::vector<QString>{"templateHost", "templateUsername"}));
    choose("https");
    type(F::host, QStringLiteral("intranet"));
    EXPECT_EQ(form.shownPreview(), "https://intranet");
    // A scheme typed with the host wins over the chosen https. It comes out in lower case, and the
    // path after the host is kept.
    type(F::host, QStringLiteral("HTTP://intranet/app"));
    EXPECT_EQ(form.shownPreview(), "http://intranet/app");
}

TEST_F(TemplateFormTest, ChoosingAChipAgainOrAnotherStartsItsFieldsEmpty) {
    choose("ssh");
    type(F::host, QStringLiteral("srv01"));
    type(F::port, QStringLiteral("2222"));
    type(F::username, QStringLiteral("admin"));
    // sftp has the same three fields as ssh, so this shows that values are dropped even where they
    // could have been carried over.
    choose("sftp");
    for (F f : {F::host, F::port, F::username}) {
        EXPECT_EQ(form.field(f)->text(), "");
    }
    EXPECT_EQ(form.shownPreview(), "");
    EXPECT_TRUE(child<QPushButton>(&form, "templateType_sftp")->isChecked());
    EXPECT_FALSE(child<QPushButton>(&form, "templateType_ssh")->isChecked());

    type(F::host, QStringLiteral("srv01"));
    // Clicking the chip that is already chosen empties the fields but does not uncheck it.
    choose("sftp");
    EXPECT_EQ(form.field(F::host)->text(), "");
    EXPECT_TRUE(child<QPushButton>(&form, "templateType_sftp")->isChecked());
    // A host of blanks only counts as empty.
    type(F::host, QStringLiteral("   "));
    EXPECT_EQ(form.shownPreview(), "");
    // Blanks alone are treated as nothing entered, so no error appears, whereas a blank inside a
    // host name does count as one.
    EXPECT_EQ(form.fieldError(F::host), "");
}

TEST_F(TemplateFormTest, AValueThatCannotGoIntoTheUriMarksItsFieldAndWithholdsThePreview) {
    struct Case {
        const char* scheme;
        F field;
        QString value;
        QString error;
    };
    const std::vector<Case> cases = {
        {"rdp", F::host, QStringLiteral("srv01/share"), QStringLiteral("Not a valid host name or address")},
        {"ssh", F::host, QStringLiteral("srv01 -oProxyCommand=x"),
         QStringLiteral("Not a valid host name or address")},
        {"rdp", F::port, QStringLiteral("99999"), QStringLiteral("Enter a port from 1 to 65535")},
        {"sftp", F::port, QStringLiteral("22a"), QStringLiteral("Enter a port from 1 to 65535")},
        {"https", F::host, QStringLiteral("user@intranet"),
         QStringLiteral("Not a valid host name or address")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The form is shared by all cases; choosing the type empties the fields left by the case
        // before.
        choose(c.scheme);
        if (c.field != F::host) {
            // A port case needs a valid host first. Without one the preview would be empty anyway
            // and the check below would not show that the port was to blame.
            type(F::host, QStringLiteral("srv01"));
        }
        type(c.field, c.value);
        EXPECT_EQ(form.shownPreview(), "");
        EXPECT_EQ(form.fieldError(c.field), c.error);
        EXPECT_TRUE(form.field(c.field)->property("invalid").toBool());
        // Mending the value clears the mark and brings the preview back.
        type(c.field, c.field == F::port ? QStringLiteral("22") : QStringLiteral("srv02"));
        EXPECT_EQ(form.fieldError(c.field), "");
        EXPECT_FALSE(form.field(c.field)->property("invalid").toBool());
        EXPECT_FALSE(form.shownPreview().isEmpty());
    }

    // The error follows the language.
    choose("rdp");
    type(F::host, QStringLiteral("srv 01"));
    // Nothing is typed after the switch: the error already on display has to be translated in
    // place.
    language.set("de");
    settle();
    EXPECT_EQ(form.fieldError(F::host), "Kein gültiger Hostname und keine gültige Adresse");
}

TEST(TemplateEditorOpened, OkHandsTheUriBackOnlyWhileThereIsOneAndCancelNothing) {
    ToolsWorld w;
    std::vector<QString> picked;
    auto open = [&] {
        w.dialogs.remoteConnectionEditor(w.page, [&](const QString& uri) { picked.push_back(uri); });
        return w.open<RemoteConnectionEditor>();
    };

    RemoteConnectionEditor* editor = open();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->okButton()->isEnabled());
    click(child(editor, "templateType_ssh"));
    // A type alone is not enough; OK stays off until a host makes a URI possible.
    EXPECT_FALSE(editor->okButton()->isEnabled());
    // The port is left empty, so the URI handed back below carries only the user and the host.
    QTest::keyClicks(editor->form()->field(F::host), QStringLiteral("git.example.org"));
    QTest::keyClicks(editor->form()->field(F::username), QStringLiteral("deploy"));
    settle();
    ASSERT_TRUE(editor->okButton()->isEnabled());
    click(editor->okButton());
    EXPECT_EQ(picked, std::vector<QString>{"ssh://deploy@git.example.org"});
    EXPECT_EQ(w.open<RemoteConnectionEditor>(), nullptr);

    editor = open();
    ASSERT_NE(editor, nullptr);
    // A fresh dialog: no type, no fields.
    EXPECT_EQ(editor->form()->field(F::host), nullptr);
    click(child(editor, "templateType_ssms"));
    // The C++ literal holds one backslash, so the host typed is db01\sql.
    QTest::keyClicks(editor->form()->field(F::host), QStringLiteral("db01\\sql"));
    settle();
    click(editor->cancelButton());
    editor = open();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    // Still the single URI from the first opening: Cancel dropped the ssms entry, and Escape
    // closed an untouched dialog without calling back.
    EXPECT_EQ(picked.size(), 1u);
    EXPECT_EQ(w.open<RemoteConnectionEditor>(), nullptr);
}

TEST(UriFormatsHelp, ListsTheNineTypesInOrderAndClosesWithOk) {
    ToolsWorld w;
    AppLanguage language;
    language.set("en");
    w.dialogs.uriFormatsHelp(w.page);
    auto* help = w.open<UriFormatsHelpDialog>();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(child<QLabel>(help, "uriFormatsText")->text(), AppLocalizations::of(help)->urlFormatsHelp());
    const std::vector<std::pair<QString, QString>> expected = {
        {"HTTPS", "https://"},     {"AnyDesk", "anydesk://"},
        {"Supremo", "supremo://"}, {"TeamViewer", "teamviewer://"},
        {"RDP", "rdp://"},         {"SSH", "ssh://"},
        {"SFTP", "sftp://"},       {"FTP", "ftp://"},
        {"SSMS", "ssms://"}};
    // Comparing the whole list fixes the order and also fails on a missing or an additional row.
    EXPECT_EQ(help->rows(), expected);
    click(help->okButton());
    EXPECT_EQ(w.open<UriFormatsHelpDialog>(), nullptr);
}

} // namespace
} // namespace kelvory::test
