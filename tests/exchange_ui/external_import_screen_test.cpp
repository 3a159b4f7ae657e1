/*
 * Drives the page that imports from external password sources, and its credential dialogs, with
 * clicks and key presses. What a dialog collects goes to a source's connector, which keeps its
 * secrets in the fixture's in-memory store; an import then puts the items into the vault, and its
 * result appears in the snack bar. The tests read all three places: the store, the vault and the
 * snack bar. The screen tests call open() before they touch a card. A snack that was shown is
 * dismissed before the next wait for one, since that wait ends at the first non-empty text.
 */
#include "exchange/external/keepass_connector.h"
#include "exchange/external/onepassword_connector.h"
#include "exchange/ui/external_import_screen.h"
#include "exchange/ui/external_source_card.h"
#include "exchange/ui/keepass_password_dialog.h"
#include "exchange/ui/onepassword_sign_in_dialog.h"
#include "exchange/ui/proton_pass_login_dialog.h"
#include "kit/widgets/progress_ring.h"

#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/secret_widgets.h"

#include "tests/exchange/kdbx_fixtures.h"
#include "tests/exchange/op_stand_in.h"
#include "tests/exchange_ui/exchange_ui_fixture.h"
#include "tests/support/screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The visible top-level dialog of type D, once it shows.
template <typename D> D* shownDialog() {
    // Stays null when no such dialog shows before the wait gives up, so callers check the result
    // before using it.
    D* found = nullptr;
    eventually([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Filters by type as well as visibility, so another kind of dialog that is open at the
            // same time is passed over.
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) {
                found = d;
            }
        }
        return found != nullptr;
    });
    return found;
}

// The steps a user takes on the page, as helpers. An ASSERT inside one of them ends that helper
// and not the calling test, so a test can run on after a failed step.
class ExternalImportScreenTest : public ExchangeScreenTest {
protected:
    ExternalImportScreen* screen = nullptr;

    void open() {
        navigator->push(ExternalImportRoute{});
        settle();
        screen = qobject_cast<ExternalImportScreen*>(navigator->currentPage());
        ASSERT_NE(screen, nullptr);
        // The KeePass card once its connector is there and every source was tested.
        ASSERT_TRUE(eventually([&] {
            // Both are needed: the status can be done loading while the connector is a separate
            // provider, and the KeePass card cannot be used without it.
            return !screen->controller().status().loading &&
                   container->read(keePassConnectorProvider)->connector() != nullptr;
        }));
        settle();
    }
    ExternalSourceCard* card(ThirdPartyProviderType kind) { return screen->card(kind); }
    // Waits for the dialog that the click before it opened, then answers it. Import and disconnect
    // both go through this confirmation.
    void answerConfirm(bool yes) {
        ConfirmDialog* dialog = shownDialog<ConfirmDialog>();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(yes ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
        settle();
    }
    // Goes as far as submitting the password and does not check what came of it, so it serves
    // wrong and right passwords alike. The caller waits for the snack or the card.
    void connectKeePass(const QString& password) {
        // The file must be in place before the click: the page asks for the file first and for its
        // password after that.
        openDialog->answer = writeFile("Personal vault.kdbx", peerDatabase(Maker::pykeepassArgon2d).bytes);
        QTest::mouseClick(card(ThirdPartyProviderType::keepass)->connectButton(), Qt::LeftButton);
        auto* dialog = shownDialog<KeePassPasswordDialog>();
        ASSERT_NE(dialog, nullptr);
        // The dialog shows the bare file name, not the path into the temporary folder.
        EXPECT_EQ(find<QLabel>(dialog, "keePassFileName")->text(), "Personal vault.kdbx");
        dialog->passwordField()->setText(password);
        QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
        settle();
    }
    // The 1Password card's connect, and its dialog filled in with the keyboard as a user does:
    // the address, Return to the next field, the e-mail, Return to submit.
    OnePasswordSignInDialog* openOnePasswordDialog() {
        QTest::mouseClick(card(ThirdPartyProviderType::onePassword)->connectButton(), Qt::LeftButton);
        return shownDialog<OnePasswordSignInDialog>();
    }
    void signInToOnePassword(const QString& address, const QString& email) {
        OnePasswordSignInDialog* dialog = openOnePasswordDialog();
        ASSERT_NE(dialog, nullptr);
        // The key events below are sent straight to the named fields, so they would arrive
        // whatever had the focus. These checks are what prove that the dialog starts in the
        // address field and that Return moves on to the e-mail.
        EXPECT_EQ(dialog->focusWidget(), dialog->addressField());
        QTest::keyClicks(dialog->addressField(), address);
        QTest::keyClick(dialog->addressField(), Qt::Key_Return);
        EXPECT_EQ(dialog->focusWidget(), dialog->emailField());
        QTest::keyClicks(dialog->emailField(), email);
        QTest::keyClick(dialog->emailField(), Qt::Key_Return);
        settle();
    }
    // True when the whole card matches: connected means disconnect and import are visible and
    // connect is hidden, and not connected means the reverse. A card with its busy ring showing
    // matches neither, so waiting on this also waits for the running operation to end.
    bool shows(ExternalSourceCard* c, bool connected) {
        return seen(c->disconnectButton()) == connected && seen(c->connectButton()) == !connected &&
               seen(c->importButton()) == connected && !seen(c->busyRing());
    }
};

} // namespace

TEST(ExternalImportDialogs, CheckTheirFieldsOnSubmitAndGiveWhatTheConnectorsTake) {
    AppLanguage language;
    // Both kinds of separator count, on any platform, and the last one decides:
    // "/mnt/share\mixed/x.kdbx" gives "x.kdbx". A path that ends in a separator gives an empty
    // name.
    const std::pair<const char*, const char*> paths[] = {
        {"C:\\Users\\ann\\vault.kdbx", "vault.kdbx"},
        {"/home/ann/db.kdbx", "db.kdbx"},
        {"/mnt/share\\mixed/x.kdbx", "x.kdbx"},
        {"/home/ann/", ""},
    };
    for (const auto& [path, name] : paths) {
        EXPECT_EQ(fileNameOfPath(path), name) << path;
    }

    KeePassPasswordDialog keepass("/home/ann/db.kdbx");
    // show() returns at once, where exec() would block here. The outcome is read from result()
    // after the submit.
    keepass.show();
    // Submitting with the field empty is refused: the dialog stays open and names the error.
    QTest::mouseClick(keepass.connectButton(), Qt::LeftButton);
    EXPECT_TRUE(keepass.isVisible());
    EXPECT_TRUE(seen(find<QLabel>(&keepass, "credentialFieldError")));
    EXPECT_EQ(find<QLabel>(&keepass, "credentialFieldError")->text(), "Required field");
    EXPECT_FALSE(keepass.passwordField()->isRevealed());
    // Three spaces are a password like any other: they pass the required check and come back
    // unchanged.
    QTest::keyClicks(keepass.passwordField(), "   ");
    QTest::keyClick(keepass.passwordField(), Qt::Key_Return);
    EXPECT_EQ(keepass.result(), QDialog::Accepted);
    EXPECT_EQ(keepass.credentials(), "   ");

    OnePasswordSignInDialog onePassword;
    onePassword.show();
    // An address without its scheme and no e-mail at all, so that one submit has to report both
    // fields together.
    QTest::keyClicks(onePassword.addressField(), "my.1password.com");
    QTest::mouseClick(onePassword.connectButton(), Qt::LeftButton);
    EXPECT_TRUE(onePassword.isVisible());
    const QList<QLabel*> errors = onePassword.findChildren<QLabel*>("credentialFieldError");
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0]->text(), "Invalid URL");
    EXPECT_EQ(errors[1]->text(), "Required field");
    // Spaces around the address and the e-mail are cut off before the check, so this pair is
    // accepted and given back trimmed.
    onePassword.addressField()->setText("  https://team.1password.com ");
    onePassword.emailField()->setText(" ann@example.com ");
    QTest::mouseClick(onePassword.connectButton(), Qt::LeftButton);
    EXPECT_EQ(onePassword.result(), QDialog::Accepted);
    EXPECT_EQ(onePassword.credentials().address, "https://team.1password.com");
    EXPECT_EQ(onePassword.credentials().email, "ann@example.com");
    // An address needs both the https scheme and a host: the bare host name fails, and so does the
    // scheme alone.
    EXPECT_TRUE(isOnePasswordAddress("https://my.1password.com"));
    EXPECT_FALSE(isOnePasswordAddress("my.1password.com"));
    EXPECT_FALSE(isOnePasswordAddress("https://"));
}

// The Proton Pass sign-in as the screen opens it, over the window's navigator.
TEST_F(ExternalImportScreenTest,
       TheProtonPassSignInChecksOnSubmitAndGivesTheTrimmedEmailAndTheExactPassword) {
    {
        // The inner block ends this first sign-in before the second one starts, so the next
        // shownDialog() cannot pick up the cancelled dialog.
        Started<std::optional<ProtonPassLogin>> cancelled(showProtonPassLoginDialog(*container, navigator));
        auto* dialog = shownDialog<ProtonPassLoginDialog>();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(find<QPushButton>(dialog, "protonLoginCancel"), Qt::LeftButton);
        // Cancelling gives no value at all, which the caller can tell from a login with empty
        // fields.
        EXPECT_FALSE(cancelled.result().has_value());
    }
    Started<std::optional<ProtonPassLogin>> login(showProtonPassLoginDialog(*container, navigator));
    auto* dialog = shownDialog<ProtonPassLoginDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* email = find<QLineEdit>(dialog, "protonEmail");
    auto* password = find<QLineEdit>(dialog, "protonPassword");
    QTest::mouseClick(find<QPushButton>(dialog, "protonLoginConnect"), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    // A refused submit leaves the task waiting, so the user can correct the fields in the same
    // dialog.
    EXPECT_FALSE(login.done());
    for (const char* error : {"protonEmailError", "protonPasswordError"}) {
        EXPECT_TRUE(seen(find<QLabel>(dialog, error))) << error;
        EXPECT_EQ(find<QLabel>(dialog, error)->text(), "Required field") << error;
    }
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // The e-mail is typed with spaces around it and so is the password. The e-mail comes back
    // trimmed, the password as typed.
    QTest::keyClicks(email, "  ann@proton.me ");
    QTest::keyClicks(password, " pass phrase ");
    QTest::keyClick(password, Qt::Key_Return);
    const std::optional<ProtonPassLogin> given = login.result();
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->email, "ann@proton.me");
    EXPECT_EQ(given->password, " pass phrase ") << "spaces are characters of a password";
}

// The whole KeePass round from the screen, on a file of the independent tool.
TEST_F(ExternalImportScreenTest, ConnectsImportsAndDisconnectsAKeePassFile) {
    open();
    // Before anything is connected, the card of every kind offers connect and nothing else.
    for (ThirdPartyProviderType kind : kThirdPartyProviderTypes) {
        EXPECT_TRUE(shows(card(kind), false)) << thirdPartyProviderDisplayName(kind).toStdString();
    }
    // A wrong password: the reader's failure, nothing stored, still not connected.
    connectKeePass("wrong");
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "KdbxError: wrong password or damaged file");
    // Nothing follows the slash because the page passes no list of extensions, and the title alone
    // tells the user what to pick.
    EXPECT_EQ(openDialog->asked, QStringList{"Select .kdbx file / "});
    // The snack may come before the card has settled, so the card gets a wait of its own.
    ASSERT_TRUE(eventually([&] { return shows(card(ThirdPartyProviderType::keepass), false); }));
    // Without this the check for an empty snack after the right password would read the old
    // failure.
    snackBars->dismiss();

    connectKeePass(kPassword);
    ASSERT_TRUE(eventually([&] { return shows(card(ThirdPartyProviderType::keepass), true); }));
    EXPECT_EQ(snack(), "");
    EXPECT_TRUE(shows(card(ThirdPartyProviderType::onePassword), false));

    QTest::mouseClick(card(ThirdPartyProviderType::keepass)->importButton(), Qt::LeftButton);
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    // Taken from the fixture's own list of expected entries, so the count follows the file if the
    // fixture changes.
    const int count = int(peerDatabase(Maker::pykeepassArgon2d).expected["entries"].size());
    EXPECT_EQ(snack(),
              QStringLiteral("Imported from KeePass: %1 logins. 0 were already in your vault.").arg(count));
    EXPECT_EQ(storedNames().size(), count);
    EXPECT_TRUE(storedNames().contains("Mail"));
    EXPECT_TRUE(shows(card(ThirdPartyProviderType::keepass), true));

    // Declining the confirmation must leave the source connected; the second round accepts it.
    QTest::mouseClick(card(ThirdPartyProviderType::keepass)->disconnectButton(), Qt::LeftButton);
    answerConfirm(false);
    EXPECT_TRUE(shows(card(ThirdPartyProviderType::keepass), true));
    QTest::mouseClick(card(ThirdPartyProviderType::keepass)->disconnectButton(), Qt::LeftButton);
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return shows(card(ThirdPartyProviderType::keepass), false); }));
    // Disconnecting also forgets the password that connecting had stored.
    EXPECT_FALSE(store->values.contains(keepass_keys::password));
}

// The whole 1Password round from the screen, against the stand-in tool on the PATH.
TEST_F(ExternalImportScreenTest, SignsInToOnePasswordImportsItsItemsAndSignsOut) {
    OpStandIn op;
    // Answers are filed under the command they belong to, so they have to be in place before the
    // page runs that command.
    op.answer("signin", "tok-1\n");
    // The list without fields, as the tool gives it; the fields come with "item get".
    op.answer("item-list", R"([
      {"id": "a", "title": "Mail", "version": 1, "vault": {"id": "v"}, "category": "LOGIN",
       "urls": [{"primary": true, "href": "https://mail.example"}]},
      {"id": "b", "title": "Bank", "version": 1, "vault": {"id": "v"}, "category": "CREDIT_CARD"}
    ])");
    // Two JSON objects one after the other, not an array, and in the opposite order to the list.
    // Item a is a login and item b a card, which gives the "1 login, 1 card" below.
    op.answer("item-get", R"({"id": "b", "title": "Bank", "vault": {"id": "v"}, "category": "CREDIT_CARD",
 "fields": [{"id": "ccnum", "type": "CREDIT_CARD_NUMBER", "label": "number", "value": "4111111111111111"}]}
{"id": "a", "title": "Mail", "vault": {"id": "v"}, "category": "LOGIN",
 "urls": [{"primary": true, "href": "https://mail.example"}],
 "fields": [{"id": "username", "type": "STRING", "purpose": "USERNAME", "label": "username", "value": "ann"},
            {"id": "password", "type": "CONCEALED", "purpose": "PASSWORD", "label": "password", "value": "pw"}]}
)");
    open();
    ExternalSourceCard* onePassword = card(ThirdPartyProviderType::onePassword);
    EXPECT_TRUE(shows(onePassword, false));

    // Cancelled: the tool is not run and nothing is stored.
    OnePasswordSignInDialog* cancelled = openOnePasswordDialog();
    ASSERT_NE(cancelled, nullptr);
    QTest::mouseClick(cancelled->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return shows(onePassword, false); }));
    // No recorded arguments means the tool did not run for the cancelled dialog.
    EXPECT_TRUE(op.recorded("args").isEmpty());

    signInToOnePassword("  https://team.1password.com ", " ann@example.com");
    ASSERT_TRUE(eventually([&] { return shows(onePassword, true); }));
    EXPECT_EQ(snack(), "");
    // The tool printed "tok-1" with a line break, and the token is stored without it.
    EXPECT_EQ(store->values.value(onepassword_keys::sessionToken), "tok-1");
    // The address was typed with spaces around it and is stored trimmed.
    EXPECT_EQ(store->values.value(onepassword_keys::accountUrl), "https://team.1password.com");
    // The status after the sign-in asked the tool with the stored token.
    EXPECT_EQ(op.recorded("args"), QStringList{"whoami"});
    // The token reaches the tool through its environment; the arguments checked above hold just
    // the command.
    EXPECT_EQ(op.recorded("env")[1], "OP_SESSION=tok-1");

    QTest::mouseClick(onePassword->importButton(), Qt::LeftButton);
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    // Said by kind: the card is a card.
    EXPECT_EQ(snack(), "Imported from 1Password: 1 login, 1 card. 0 were already in your vault.");
    EXPECT_EQ(storedNames(), (QStringList{"Bank", "Mail"}));
    EXPECT_TRUE(shows(onePassword, true));
    // Clears the import's message so that the last check can tell that signing out says nothing.
    snackBars->dismiss();

    QTest::mouseClick(onePassword->disconnectButton(), Qt::LeftButton);
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return shows(onePassword, false); }));
    // Signing out removes both the token and the address, so nothing of the session is left in the
    // store.
    EXPECT_FALSE(store->values.contains(onepassword_keys::sessionToken));
    EXPECT_FALSE(store->values.contains(onepassword_keys::accountUrl));
    EXPECT_EQ(snack(), "");
}

TEST_F(ExternalImportScreenTest, OnePasswordFailuresShowTheirTextsAndStoreNothing) {
    OpStandIn op;
    // A failing sign-in: no output, an error text and exit code 1.
    op.answer("signin", "", "[ERROR] 2026/01/01 12:00:00 Authentication: (401) Unauthorized\n", 1);
    open();
    ExternalSourceCard* onePassword = card(ThirdPartyProviderType::onePassword);

    // The tool refuses the account's password: its own words after the fixed prefix, alone.
    signInToOnePassword("https://my.1password.com", "ann@example.com");
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    // The tool's error text follows the prefix word for word, apart from its final line break.
    EXPECT_EQ(snack(),
              "Exception: op signin failed: [ERROR] 2026/01/01 12:00:00 Authentication: (401) Unauthorized");
    ASSERT_TRUE(eventually([&] { return shows(onePassword, false); }));
    // A refused sign-in must leave no token behind, or the card could later pass for connected.
    EXPECT_FALSE(store->values.contains(onepassword_keys::sessionToken));
    snackBars->dismiss();

    // No tool on the PATH at all.
    op.takeOffPath();
    signInToOnePassword("https://my.1password.com", "ann@example.com");
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "ProcessException: op is not an executable file on the PATH");
    ASSERT_TRUE(eventually([&] { return shows(onePassword, false); }));
    EXPECT_FALSE(store->values.contains(onepassword_keys::sessionToken));
    snackBars->dismiss();

    // Signed in, then the tool goes: the import fails inside the catalogue's failure text and
    // saves nothing.
    op.putFirstOnPath();
    // Replaces the failing answer from the start of the test, so this sign-in succeeds.
    op.answer("signin", "tok-2\n");
    signInToOnePassword("https://my.1password.com", "ann@example.com");
    ASSERT_TRUE(eventually([&] { return shows(onePassword, true); }));
    // Taken away after the card shows as connected, so the import is the step that meets the
    // missing tool.
    op.takeOffPath();
    QTest::mouseClick(onePassword->importButton(), Qt::LeftButton);
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "Import failed: ProcessException: op is not an executable file on the PATH");
    EXPECT_TRUE(storedNames().isEmpty());
    // The language changes while the page is open. The same failure then shows a translated
    // prefix, while the text of the exception stays as it was.
    language.set("de");
    settle();
    // The English message is still up. Without the dismissal the wait below would end at once and
    // the check would read the old text.
    snackBars->dismiss();
    QTest::mouseClick(onePassword->importButton(), Qt::LeftButton);
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "Import fehlgeschlagen: ProcessException: op is not an executable file on the PATH");
    snackBars->dismiss();

    // A tool that prints its placeholders in place of the passwords: the message names its
    // version, and nothing is stored.
    op.putFirstOnPath();
    op.answer("item-list", R"([{"id": "a", "title": "Mail"}])");
    // The value is a hint on how to reveal the password and not the password itself. Importing it
    // would store that hint as if it were the secret.
    op.answer("item-get",
              R"({"id": "a", "title": "Mail", "fields": [{"type": "CONCEALED", "purpose": "PASSWORD",
      "value": "[use 'op item get a --reveal' to reveal the value]"}]})");
    // The version ends up in the message, again without its line break.
    op.answer("--version", "2.30.0\n");
    language.set("en");
    settle();
    QTest::mouseClick(onePassword->importButton(), Qt::LeftButton);
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(),
              "Import failed: the 1Password command-line tool (version 2.30.0) gave placeholders instead of "
              "the concealed values, so nothing was imported. Update the tool and try again.");
    // One placeholder stops the whole import, so the vault stays empty.
    EXPECT_TRUE(storedNames().isEmpty());
}

TEST_F(ExternalImportScreenTest, AFailedRegistryShowsItsFailure) {
    // Opens the page once with readable preferences, so the failure below comes from the file that
    // is overwritten afterwards.
    open();
    navigator->pop();
    settle();

    // The preferences store cannot be read: the KeePass connector, and so the registry, fail.
    QFile prefs(app_paths::appDataDir() + "/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("not json");
    prefs.close();
    // Has the connector built anew, this time from the broken file.
    container->invalidate(keePassConnectorProvider);
    navigator->push(ExternalImportRoute{});
    // open() does not fit here: it waits for a KeePass connector, and in this test none can be
    // built.
    auto* failed = qobject_cast<ExternalImportScreen*>(navigator->currentPage());
    ASSERT_TRUE(eventually([&] { return failed->controller().status().failureText.has_value(); }));
    settle();
    EXPECT_TRUE(seen(find<QLabel>(failed, "asyncErrorText")));
    EXPECT_EQ(find<QLabel>(failed, "asyncErrorText")->text(), "Exception: json_invalid");
    // The error stands beside the introduction and does not replace the whole page.
    EXPECT_TRUE(seen(find<QLabel>(failed, "externalImportIntro")));
}

TEST_F(ExternalImportScreenTest, Screenshots) {
    open();
    // With this one source connected, the pictures show a connected card next to cards that are
    // not.
    connectKeePass(kPassword);
    ASSERT_TRUE(eventually([&] { return shows(card(ThirdPartyProviderType::keepass), true); }));
    for (const char* lang : {"en", "de"}) {
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            // The page stays open for all four passes, so the pictures also show that it follows a
            // change of language and theme.
            language.set(lang);
            applyTheme(b);
            settle();
            const QString suffix = QStringLiteral("%1_%2").arg(
                QLatin1String(lang),
                b == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            saveScreenshot(*window, "external_import_" + suffix);
            // Lives until the end of the pass and so is still visible when the next dialog opens.
            // shownDialog() tells the two apart by type.
            KeePassPasswordDialog keepass("/home/ann/Personal vault.kdbx");
            keepass.show();
            settle();
            saveScreenshot(keepass, "external_import_keepass_dialog_" + suffix);
            // The 1Password dialog as the card opens it (the example address as hint), filled
            // in, then refused for a bare host name and an empty e-mail.
            OnePasswordSignInDialog* onePassword = openOnePasswordDialog();
            ASSERT_NE(onePassword, nullptr);
            settle();
            saveScreenshot(*onePassword, "external_import_1password_dialog_opened_" + suffix);
            QTest::keyClicks(onePassword->addressField(), "https://team.1password.com");
            QTest::keyClicks(onePassword->emailField(), "ann@example.com");
            settle();
            saveScreenshot(*onePassword, "external_import_1password_dialog_" + suffix);
            // setText() replaces the valid address typed above; more key clicks would have been
            // added to it.
            onePassword->addressField()->setText("team.1password.com");
            onePassword->emailField()->clear();
            QTest::mouseClick(onePassword->connectButton(), Qt::LeftButton);
            settle();
            EXPECT_TRUE(onePassword->isVisible());
            saveScreenshot(*onePassword, "external_import_1password_dialog_errors_" + suffix);
            // The refused dialog is still open. It is cancelled and the card left to settle, so
            // that the next pass can click connect again.
            QTest::mouseClick(onePassword->cancelButton(), Qt::LeftButton);
            ASSERT_TRUE(eventually([&] { return shows(card(ThirdPartyProviderType::onePassword), false); }));
        }
    }
}
