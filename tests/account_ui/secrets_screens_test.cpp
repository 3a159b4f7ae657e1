// The Secrets Manager page with QTest input over the fake server and the real services: the
// tabs and their lists, the project and secret dialogs with what they send, the masked card
// with its copy, and the machine accounts with the create dialog and the one-time token.
#include "tests/account/secrets_world.h"
#include "tests/account_ui/account_screen_fixture.h"
#include "tests/support/screenshots.h"

#include "account/ui/secrets/card_menu_button.h"
#include "account/ui/secrets/expiry_date_picker.h"
#include "account/ui/secrets/machine_account_create_dialog.h"
#include "account/ui/secrets/machine_account_tile.h"
#include "account/ui/secrets/machine_account_token_dialog.h"
#include "account/ui/secrets/machine_accounts_tab.h"
#include "account/ui/secrets/project_name_dialog.h"
#include "account/ui/secrets/project_secrets_screen.h"
#include "account/ui/secrets/secret_edit_dialog.h"
#include "account/ui/secrets/secret_tile.h"
#include "account/ui/secrets/secrets_manager_shell.h"
#include "account/ui/secrets/secrets_project_tile.h"

#include "core/clipboard_service.h"
#include "kit/widgets/elided_label.h"
#include "kit/widgets/page_widgets.h"

#include "tests/kit/keyboard_walks.h"
#include <QAccessible>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace kelvory;
using namespace kelvory::test;
using nlohmann::json;

namespace {

// Runs the secrets pages against the real services: records sealed with a test key are seeded in
// the fake server, and the tests click through tabs, tiles, menus and dialogs to see them
// decrypted, changed and sent back. The same key goes into the app through extraOverrides and into
// seal, which is why seeded names can be read on screen. openShell sets the shared shell pointer
// and waits with loaded. A change may replace tiles and tab content, so the tests call tiles and
// currentContent again after it, and they check the traffic through gets and lastBody.
class SecretsScreenTest : public AccountScreenTest {
protected:
    // Must stay above keys: members are initialised in the order of their declaration, and keys is
    // built from this value.
    SecureBytes userKey = crypto::secureRandomKey(64);
    std::shared_ptr<Crypto> keys = unlockedCrypto(userKey);
    SecretsManagerShell* shell = nullptr;

    // Replaces the app's crypto provider with the unlocked object, so the services start with the
    // key that seal encrypts with and no login is needed.
    std::vector<ProviderOverride> extraOverrides() override {
        return {ProviderOverride::withValue(CryptoProvider, keys)};
    }
    std::string seal(const QString& text) const { return encryptStringWithKey(text, userKey).toStdString(); }
    // Counts the requests for this path since the server started, not since the last call. Tests
    // that load a list more than once compare with an earlier count.
    int gets(const QString& path) const { return static_cast<int>(w->requestsTo("GET", path).size()); }
    // The body of the latest matching request, or JSON null when there was none, so a request that
    // was not sent shows up as a failed comparison.
    json lastBody(const QString& method, const QString& path) const {
        const auto r = w->requestsTo(method, path);
        return r.empty() ? json() : r.back().json();
    }
    // True as soon as either the list or its error is visible, so true does not mean success; a
    // test that cares must check which one it got. The widgets are searched for on each try, as
    // they may not exist yet at the first.
    bool loaded(QWidget* page) {
        return eventually([&] {
            auto* data = page->findChild<QWidget*>(QStringLiteral("secretsData"));
            auto* error = page->findChild<QLabel*>(QStringLiteral("secretsError"));
            return (data && seen(data)) || (error && seen(error));
        });
    }
    void openShell(int tab = 0) {
        shell = qobject_cast<SecretsManagerShell*>(open(SecretsManagerRoute{}));
        ASSERT_NE(shell, nullptr);
        // The shell opens on tab 0, so a click is needed just for the others.
        if (tab != 0) {
            QTest::mouseClick(shell->tabButton(tab), Qt::LeftButton);
        }
        ASSERT_TRUE(loaded(shell->currentContent()));
    }
    // Keeps the tiles not hidden within root, whether or not root itself is on screen. They come
    // in child order, so an index such as [1] means the second card of the list.
    template <typename T> std::vector<T*> tiles(QWidget* root) const {
        std::vector<T*> out;
        for (T* t : root->findChildren<T*>()) {
            if (t->parent() != nullptr && t->isVisibleTo(root)) {
                out.push_back(t);
            }
        }
        return out;
    }
    static QString text(QWidget* root, const char* name) {
        auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
        if (auto* elided = qobject_cast<ElidedLabel*>(label)) {
            return elided->fullText();
        }
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Typing adds to the field's text and does not replace it; the rename test selects everything
    // first for that reason.
    void typeInto(QWidget* field, const QString& s) {
        field->setFocus();
        QTest::keyClicks(field, s);
    }
    // Waits until the list under root has ended the load a change started.
    void waitForList(QWidget* root) { ASSERT_TRUE(loaded(root)); }
};

} // namespace

TEST_F(SecretsScreenTest, ProjectsAreCreatedRenamedAndDeletedThroughTheirDialogs) {
    // Seeded without a name, so the tile has to fall back to "(unnamed)", and so does the delete
    // question later on.
    w->account->addSecretsProject({{"Id", "p0"}, {"UpdatedAt", "2025-03-01T14:05:09Z"}});
    openShell();
    QWidget* tab = shell->currentContent();
    EXPECT_EQ(find<AppBar>(shell, "appBar")->title(), "Secrets Manager");
    auto projects = tiles<SecretsProjectTile>(tab);
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(text(projects[0], "projectName"), "(unnamed)");
    // The expected text goes through the page's own formatter, so the check does not depend on the
    // machine's zone.
    EXPECT_EQ(text(projects[0], "projectUpdated"),
              "Updated: " + formatSecretsTime(DateTime::utcFromFields(2025, 3, 1, 14, 5, 9)));

    QTest::mouseClick(find<QPushButton>(tab, "newProjectButton"), Qt::LeftButton);
    auto* dialog = openDialog<ProjectNameDialog>();
    ASSERT_NE(dialog, nullptr);
    // The blanks around the name are typed on purpose: the saved project must be called
    // "Payments".
    typeInto(dialog->nameField(), "  Payments  ");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return tiles<SecretsProjectTile>(shell->currentContent()).size() == 2; }));
    const json created = lastBody("POST", "/api/secrets/projects");
    EXPECT_FALSE(QString::fromStdString(created.dump()).contains("Payments")) << "the name leaves encrypted";
    // The name comes back readable, so it was encrypted on the way out and decrypted again from
    // the reloaded list.
    EXPECT_EQ(tiles<SecretsProjectTile>(shell->currentContent())[1]->project().name, "Payments");

    // An empty name closes the dialog without a request.
    const std::size_t before = w->server->requests().size();
    QTest::mouseClick(find<QPushButton>(shell->currentContent(), "newProjectButton"), Qt::LeftButton);
    dialog = openDialog<ProjectNameDialog>();
    typeInto(dialog->nameField(), "   ");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(w->server->requests().size(), before);

    SecretsProjectTile* payments = tiles<SecretsProjectTile>(shell->currentContent())[1];
    payments->menu()->choose("edit");
    dialog = openDialog<ProjectNameDialog>();
    EXPECT_EQ(dialog->nameField()->text(), "Payments");
    // Selected first so that the typing replaces the old name.
    dialog->nameField()->selectAll();
    typeInto(dialog->nameField(), "Billing");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // A rename leaves the count at 2, so the wait has to look at the name to know that the new
    // list is in.
    ASSERT_TRUE(eventually([&] {
        auto t = tiles<SecretsProjectTile>(shell->currentContent());
        return t.size() == 2 && t[1]->project().name == "Billing";
    }));

    // The refusal is for p0 alone; the other project can still be deleted further down.
    w->account->answer("DELETE", "/api/secrets/projects/p0", FakeReply::json(500, {{"message", "x"}}));
    tiles<SecretsProjectTile>(shell->currentContent())[0]->menu()->choose("delete");
    QString question;
    ASSERT_TRUE(answerDialog(true, &question));
    EXPECT_EQ(question, "Delete project \"(unnamed)\" and all its secrets? This action is irreversible.");
    ASSERT_TRUE(eventually([&] { return snack().contains("(HTTP 500)"); }));
    EXPECT_EQ(tiles<SecretsProjectTile>(shell->currentContent()).size(), 2u)
        << "a failed delete changes nothing";

    tiles<SecretsProjectTile>(shell->currentContent())[1]->menu()->choose("delete");
    ASSERT_TRUE(answerDialog(true));
    ASSERT_TRUE(eventually([&] { return tiles<SecretsProjectTile>(shell->currentContent()).size() == 1; }));
    screenshots(shell, "secrets_projects");
}

TEST_F(SecretsScreenTest, EachTabFetchesItsListAnewWhenItShowsAgain) {
    openShell();
    EXPECT_EQ(gets("/api/secrets/projects"), 1);
    EXPECT_EQ(text(shell->currentContent(), "secretsEmpty"), "No projects yet.");
    QTest::mouseClick(shell->tabButton(1), Qt::LeftButton);
    ASSERT_TRUE(loaded(shell->currentContent()));
    EXPECT_EQ(gets("/api/secrets/items"), 1);
    QTest::mouseClick(shell->tabButton(0), Qt::LeftButton);
    ASSERT_TRUE(loaded(shell->currentContent()));
    // The first visit made one request and the return makes the second, so the tab does not settle
    // for the list it fetched before.
    EXPECT_EQ(gets("/api/secrets/projects"), 2);

    // A failed load shows its error in place of the list; refreshing brings the list.
    w->account->answer("GET", "/api/secrets/items", FakeReply::json(500, {{"message", "boom"}}));
    QTest::mouseClick(shell->tabButton(1), Qt::LeftButton);
    // This wait also ends on an error, so the next lines check that it is indeed the error that
    // shows.
    ASSERT_TRUE(loaded(shell->currentContent()));
    EXPECT_TRUE(seen(find<QLabel>(shell->currentContent(), "secretsError")));
    EXPECT_EQ(text(shell->currentContent(), "secretsError"),
              "Error: The server could not complete the request (HTTP 500).");
}

// A server without Secrets Manager does not know its paths (404) or does not implement them
// (501): the list says so in place of a bare error, and its retry loads the list again.
TEST_F(SecretsScreenTest, AServerWithoutSecretsManagerSaysSoAndItsRetryLoadsAgain) {
    // Statuses 404 and 501 must give the same sentence. The last case, 500, is the counterpart: an
    // ordinary failure must not be taken for a missing feature.
    const struct {
        int tab;
        const char* path;
        FakeReply refusal;
        const char* shown;
    } cases[] = {
        {0, "/api/secrets/projects", FakeReply::empty(404), "This server does not offer Secrets Manager."},
        {1, "/api/secrets/items", FakeReply::json(501, {{"message", "Not Implemented"}}),
         "This server does not offer Secrets Manager."},
        {0, "/api/secrets/projects", FakeReply::json(500, {{"message", "boom"}}),
         "Error: The server could not complete the request (HTTP 500)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Set before the shell opens, because opening starts the first load at once.
        w->account->answer("GET", c.path, c.refusal);
        openShell(c.tab);
        QWidget* tab = shell->currentContent();
        ASSERT_TRUE(seen(find<QLabel>(tab, "secretsError")));
        EXPECT_EQ(text(tab, "secretsError"), c.shown);
        auto* retry = find<QPushButton>(tab, "secretsRetryButton");
        ASSERT_TRUE(seen(retry));
        EXPECT_EQ(retry->text(), "Retry");
        // The projects path occurs in two cases and its requests add up, so the retry is measured
        // against the count just before it.
        const int before = gets(c.path);
        // The refusal is replaced before the click, so the retry meets a server that answers with
        // an empty list.
        w->account->answer("GET", c.path, FakeReply::json(200, {{"data", json::array()}}));
        QTest::mouseClick(retry, Qt::LeftButton);
        // The request must be seen first: right after the click the old error may still be
        // visible, and the wait that follows would accept it.
        ASSERT_TRUE(eventually([&] { return gets(c.path) == before + 1; }));
        waitForList(tab);
        EXPECT_TRUE(seen(find<QWidget>(tab, "secretsData")));
        EXPECT_FALSE(seen(find<QLabel>(tab, "secretsError")));
        // Takes the shell off the navigator so that the next case opens a new one.
        navigator->pop();
        settle();
    }
}

TEST_F(SecretsScreenTest, ScreenshotsOfAServerWithoutSecretsManager) {
    w->account->answer("GET", "/api/secrets/projects", FakeReply::empty(404));
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        // Theme and language are set before each shell is opened. Two of each give four pictures,
        // with names such as secrets_not_offered_dark_de.
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            openShell();
            saveScreenshot(*window,
                           QStringLiteral("secrets_not_offered_%1_%2")
                               .arg(b == Brightness::dark ? "dark" : "light", QString::fromLatin1(code)));
            navigator->pop();
            settle();
        }
    }
    applyTheme(Brightness::light);
}

TEST_F(SecretsScreenTest, AProjectsSecretsAreMaskedRevealedCopiedEditedAndDeleted) {
    // Twenty characters long, to match the twenty dots expected from the masked card below.
    const QString value = QStringLiteral("s3cr3t-value-of-20ch");
    w->account->addSecretsProject({{"Id", "p1"}, {"Name", seal("Payments")}});
    // Key, value and note are sealed, while the ids stay in clear.
    w->account->addSecretItem({{"Id", "s1"},
                               {"ProjectId", "p1"},
                               {"Key", seal("API_KEY")},
                               {"Value", seal(value)},
                               {"Note", seal("prod")}});
    openShell();
    QTest::mouseClick(tiles<SecretsProjectTile>(shell->currentContent())[0], Qt::LeftButton);
    auto* page = qobject_cast<ProjectSecretsScreen*>(navigator->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(find<AppBar>(page, "appBar")->title(), "Payments");
    ASSERT_TRUE(loaded(page));
    // The project's page asks the server for this project's secrets alone and does not filter the
    // full list itself.
    EXPECT_EQ(w->requestsTo("GET", "/api/secrets/items").back().query, "projectId=p1");
    auto cards = tiles<SecretTile>(page);
    ASSERT_EQ(cards.size(), 1u);
    // This pointer is good until the edit reloads the list; after that the cards are fetched
    // again.
    SecretTile* card = cards[0];
    EXPECT_EQ(text(card, "secretKey"), "API_KEY");
    EXPECT_EQ(text(card, "secretValue"), QString(20, QChar(0x2022)));
    EXPECT_EQ(text(card, "secretNote"), "prod");
    EXPECT_EQ(find<QToolButton>(card, "revealSecretButton")->toolTip(), "Show");

    // Copied while the card is still masked, which shows that a secret need not be revealed to be
    // copied.
    QTest::mouseClick(find<QToolButton>(card, "copySecretButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return clipboard->current == value; })) << "the value, not the dots";
    EXPECT_TRUE(clipboard->sensitive);
    EXPECT_EQ(snack(), "Copied to clipboard");
    // Moves the fake clock by the service's own delay, so the test follows that constant and does
    // not have to wait.
    w->world->clock->advance(ClipboardService::kClearAfterMs);
    EXPECT_EQ(clipboard->current, "") << "it clears itself after 30 s";

    QTest::mouseClick(find<QToolButton>(card, "revealSecretButton"), Qt::LeftButton);
    EXPECT_EQ(text(card, "secretValue"), value);
    EXPECT_EQ(find<QToolButton>(card, "revealSecretButton")->toolTip(), "Hide");

    card->menu()->choose("edit");
    // A QPointer turns null when its object is deleted. The wait after saving can thus accept a
    // dialog that is hidden or already gone without touching freed memory.
    QPointer<SecretEditDialog> dialog = openDialog<SecretEditDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->keyField()->text(), "API_KEY");
    EXPECT_EQ(dialog->valueField()->toPlainText(), value);
    EXPECT_EQ(dialog->projectChoice()->currentText(), "Payments");
    // Clearing the note has to reach the server as an empty text. A new secret saved without a
    // note sends null instead, as the project page test shows.
    dialog->noteField()->clear();
    dialog->valueField()->setPlainText("rotated");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !dialog || !dialog->isVisible(); }));
    const json update = lastBody("PUT", "/api/secrets/items/s1");
    EXPECT_EQ(update["Note"], "");
    EXPECT_EQ(update["ProjectId"], "p1");
    // The old card was revealed before the edit, so finding the new one hidden proves that the
    // state was not carried over.
    ASSERT_TRUE(eventually([&] {
        auto c = tiles<SecretTile>(page);
        return c.size() == 1 && c[0]->secret().value == "rotated" && !c[0]->isRevealed();
    })) << "the reloaded cards start hidden";

    // Back on the page, the Secrets tab fetches anew and shows the change.
    QTest::mouseClick(find<QToolButton>(page, "backButton"), Qt::LeftButton);
    // The change was made on the project's page; the tab must fetch the list to know of it.
    QTest::mouseClick(shell->tabButton(1), Qt::LeftButton);
    ASSERT_TRUE(loaded(shell->currentContent()));
    ASSERT_EQ(tiles<SecretTile>(shell->currentContent()).size(), 1u);
    EXPECT_EQ(tiles<SecretTile>(shell->currentContent())[0]->secret().value, "rotated");

    tiles<SecretTile>(shell->currentContent())[0]->menu()->choose("delete");
    QString question;
    ASSERT_TRUE(answerDialog(true, &question));
    EXPECT_EQ(question, "Delete secret \"API_KEY\"? This action is irreversible.");
    ASSERT_TRUE(eventually([&] { return tiles<SecretTile>(shell->currentContent()).empty(); }));
    // The empty list on the page could be a matter of display, so the server's store is checked
    // too.
    EXPECT_TRUE(w->account->secretItems().empty());
}

TEST_F(SecretsScreenTest, TheSecretDialogRequiresKeyAndValueAndKeepsWhatWasTypedWhenTheServerRefuses) {
    w->account->addSecretsProject({{"Id", "p1"}, {"Name", seal("Payments")}});
    // A name that decrypts to nothing must read "(unnamed)" in the choice, the same as a missing
    // name does on a tile.
    w->account->addSecretsProject({{"Id", "p2"}, {"Name", seal("")}});
    openShell(1);
    QTest::mouseClick(find<QPushButton>(shell->currentContent(), "newSecretButton"), Qt::LeftButton);
    auto* dialog = openDialog<SecretEditDialog>();
    ASSERT_NE(dialog, nullptr);
    // Two projects and the entry for no project make three. The wait is needed because the
    // projects may arrive after the dialog has opened.
    ASSERT_TRUE(eventually([&] { return dialog->projectChoice()->count() == 3; }))
        << "the dialog watches projects";
    EXPECT_EQ(dialog->projectChoice()->itemText(0), "— No project —");
    EXPECT_EQ(dialog->projectChoice()->itemText(2), "(unnamed)");

    const std::size_t before = w->server->requests().size();
    // Key and value are made blank in turn: a blank key is refused in the dialog, while a blank
    // value goes out to the server.
    typeInto(dialog->keyField(), "   ");
    dialog->valueField()->setPlainText("v");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_EQ(snack(), "Key and value are required.") << "a key of blanks is no key";
    dialog->keyField()->setText("TOKEN");
    dialog->valueField()->setPlainText("   ");
    // With the server refusing, the HTTP 500 message doubles as proof that the dialog let the
    // blank value through.
    w->account->answer("POST", "/api/secrets/items", FakeReply::json(500, {{"message", "down"}}));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return snack().contains("(HTTP 500)"); })) << "a value of blanks is a value";
    EXPECT_GT(w->server->requests().size(), before);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    // The busy state has to end after a failure too, or the form could not be sent a second time.
    EXPECT_FALSE(dialog->saveButton()->isBusy());
    // The blanks are kept exactly as typed, since in a secret they may matter.
    EXPECT_EQ(dialog->valueField()->toPlainText(), "   ");
    screenshots(dialog, "secrets_secret_dialog");
}

TEST_F(SecretsScreenTest, ANewSecretOnAProjectsPageIsFiledUnderItWithNoProjectChosen) {
    w->account->addSecretsProject({{"Id", "p1"}, {"Name", seal("Payments")}});
    openShell();
    QTest::mouseClick(tiles<SecretsProjectTile>(shell->currentContent())[0], Qt::LeftButton);
    QWidget* page = navigator->currentPage();
    ASSERT_TRUE(loaded(page));
    QTest::mouseClick(find<QPushButton>(page, "newSecretButton"), Qt::LeftButton);
    auto* dialog = openDialog<SecretEditDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(eventually([&] { return dialog->projectChoice()->count() == 2; }));
    // The page's own project is chosen in advance, which gives the test something to change.
    EXPECT_EQ(dialog->projectChoice()->currentText(), "Payments");
    dialog->projectChoice()->setCurrentIndex(0);
    // QComboBox emits activated when the user picks an entry, not when code sets the index, so the
    // signal is sent by hand to stand for a real choice.
    emit dialog->projectChoice()->activated(0);
    typeInto(dialog->keyField(), "KEY");
    dialog->valueField()->setPlainText("value");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return tiles<SecretTile>(page).size() == 1; }));
    const json body = lastBody("POST", "/api/secrets/items");
    // "No project" was picked, yet the request carries p1: on a project's page a new secret goes
    // to that project.
    EXPECT_EQ(body["ProjectId"], "p1");
    // An untouched note is sent as null and not as an encrypted empty text.
    EXPECT_TRUE(body["Note"].is_null());
    screenshots(page, "secrets_project_page");
}

TEST_F(SecretsScreenTest, MachineAccountsShowTheirTokenOnceAndSwitchOffAndOn) {
    // Disabled, with an expiry date and an empty project list, so one tile covers the chip, the
    // struck-out name and each part of the subtitle.
    w->account->addMachineAccount({{"Id", "m1"},
                                   {"Name", "deploy"},
                                   {"TokenPrefix", ""},
                                   {"ProjectIds", json::array()},
                                   {"Disabled", true},
                                   {"ExpiresAt", "2026-06-30T12:00:00Z"}});
    openShell(2);
    QWidget* tab = shell->currentContent();
    EXPECT_EQ(text(tab, "machineAccountsUsageHint"),
              "GET /api/secrets/by-token\nX-Kelvory-Secrets-Token: ky_sm_<prefix>_<secret>");
    auto accounts = tiles<MachineAccountTile>(tab);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(seen(find<QLabel>(accounts[0], "disabledChip")));
    EXPECT_TRUE(find<QLabel>(accounts[0], "machineAccountName")->font().strikeOut());
    // An empty project list means no restriction, so the subtitle must say all projects and not
    // none.
    EXPECT_EQ(text(accounts[0], "machineAccountSubtitle"),
              "Prefix:  · Expires on: " + formatSecretsDate(DateTime::utcFromFields(2026, 6, 30, 12)) +
                  " · All projects (no restriction)");
    EXPECT_EQ(accounts[0]->menu()->menu()->actions()[0]->text(), "Enable");
    // The one menu entry works both ways: it reads "Enable" here because the account is switched
    // off.
    accounts[0]->menu()->choose("toggle");
    ASSERT_TRUE(eventually([&] {
        auto t = tiles<MachineAccountTile>(shell->currentContent());
        return t.size() == 1 && !t[0]->account().disabled;
    }));
    // Exact equality: the switch sends this field alone, and a body that repeated the name or the
    // projects would fail.
    EXPECT_EQ(lastBody("PUT", "/api/secrets/machine-accounts/m1"), json({{"Disabled", false}}));

    // Opened while no screen watches the projects, the dialog finds none to tick.
    QTest::mouseClick(find<QPushButton>(shell->currentContent(), "newMachineAccountButton"), Qt::LeftButton);
    auto* create = openDialog<MachineAccountCreateDialog>();
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(create->projectBoxes().isEmpty());
    EXPECT_EQ(text(create, "allProjectsText"), "All projects (no restriction)");
    typeInto(create->nameField(), "   ");
    QTest::mouseClick(create->createButton(), Qt::LeftButton);
    // Gives a wrongly sent request time to arrive before the test checks that there is none.
    settle();
    EXPECT_TRUE(w->requestsTo("POST", "/api/secrets/machine-accounts").empty())
        << "a name of blanks does nothing";
    create->nameField()->setText("ci");
    QTest::mouseClick(create->createButton(), Qt::LeftButton);
    auto* token = openDialog<MachineAccountTokenDialog>();
    ASSERT_NE(token, nullptr);
    // Parsed from text because brace notation makes an empty list and a null easy to mix up. The
    // body must hold an empty array of projects and an explicit null for the expiry.
    EXPECT_EQ(lastBody("POST", "/api/secrets/machine-accounts"),
              json::parse(R"({"Name":"ci","ProjectIds":[],"ExpiresAt":null})"));
    EXPECT_EQ(text(token, "machineAccountToken"), "ky_sm_p00001_secret1");
    // Escape closes an ordinary QDialog. Here that would lose a token which is shown just once.
    QTest::keyClick(token, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(token->isVisible()) << "only its buttons close it";
    QTest::mouseClick(token->copyButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return clipboard->current == "ky_sm_p00001_secret1"; }));
    EXPECT_TRUE(clipboard->sensitive);
    // Copying must leave the dialog open, so the user can still read the token or copy it again.
    EXPECT_TRUE(token->isVisible());
    screenshots(token, "secrets_token_dialog");
    QTest::mouseClick(token->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return tiles<MachineAccountTile>(shell->currentContent()).size() == 2; }));
    screenshots(shell, "secrets_machine_accounts");

    // The second tile is the account created above; the seeded one stays and makes up the final
    // count of one.
    tiles<MachineAccountTile>(shell->currentContent())[1]->menu()->choose("delete");
    QString question;
    ASSERT_TRUE(answerDialog(true, &question));
    EXPECT_EQ(question, "Delete account \"ci\"? Any system using its token will lose access immediately.");
    ASSERT_TRUE(eventually([&] { return tiles<MachineAccountTile>(shell->currentContent()).size() == 1; }));
}

TEST_F(SecretsScreenTest, TheCreateDialogSendsProjectsInTickingOrderAndTheEndOfTheChosenDay) {
    w->account->addSecretsProject({{"Id", "A"}, {"Name", seal("Alpha")}});
    w->account->addSecretsProject({{"Id", "B"}, {"Name", seal("Beta")}});
    openShell(); // the projects tab keeps their list alive, so the dialog finds it
    // The flow is started directly, since a click on the machine accounts tab would leave the
    // projects tab and the list it keeps.
    createMachineAccountFlow(shell->currentContent(), w->c());
    auto* create = openDialog<MachineAccountCreateDialog>();
    ASSERT_NE(create, nullptr);
    const auto boxes = create->projectBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(), "Alpha");
    // Alpha is ticked, Beta is ticked, then Alpha is unticked and ticked again. The order follows
    // the latest ticking, so Alpha moves behind Beta and the result is B, A.
    boxes[0]->click();
    boxes[1]->click();
    boxes[0]->click();
    boxes[0]->click();
    EXPECT_EQ(create->tickedProjects(), (QStringList{"B", "A"}));

    EXPECT_EQ(text(create, "expiryText"), "No expiry");
    // With no date set there is nothing to clear, so the button stays hidden until one is picked.
    EXPECT_FALSE(seen(create->clearDateButton()));
    QTest::mouseClick(create->pickDateButton(), Qt::LeftButton);
    auto* picker = openDialog<ExpiryDatePicker>();
    ASSERT_NE(picker, nullptr);
    // Today comes from the fake clock in local time. The machine's own date could differ and would
    // make the limits below fail.
    const DateTime::Fields f = w->world->clock->now().toLocal().fields();
    const QDate today(f.year, f.month, f.day);
    EXPECT_EQ(picker->calendar()->minimumDate(), today) << "no past day";
    // 1,825 days are five times 365, so leap days are not added.
    EXPECT_EQ(picker->calendar()->maximumDate(), today.addDays(1825));
    EXPECT_EQ(picker->calendar()->selectedDate(), today.addDays(30));
    // Accepted without choosing a day, so the preselected one, 30 days ahead, has to be taken
    // over.
    picker->accept();
    settle();
    EXPECT_EQ(text(create, "expiryText"), "Expires on: " + today.addDays(30).toString(Qt::ISODate));
    EXPECT_TRUE(seen(create->clearDateButton()));
    screenshots(create, "secrets_create_machine_account");
    QTest::mouseClick(create->clearDateButton(), Qt::LeftButton);
    // Clearing goes back to no date at all, not to the picker's default.
    EXPECT_EQ(create->expiryDay(), std::nullopt);
    // Set again directly, since the way through the picker has been checked already.
    create->setExpiryDay(today.addDays(30));

    create->nameField()->setText("runner");
    QTest::mouseClick(create->createButton(), Qt::LeftButton);
    auto* token = openDialog<MachineAccountTokenDialog>();
    ASSERT_NE(token, nullptr);
    const json body = lastBody("POST", "/api/secrets/machine-accounts");
    // The ticking order must survive into the request. A brace list of two plain strings builds a
    // JSON array, not a key with a value.
    EXPECT_EQ(body["ProjectIds"], json({"B", "A"}));
    const QDate day = today.addDays(30);
    // The account lasts through the whole chosen day as the user's zone sees it. The time is sent
    // in UTC, so in a zone behind UTC the date in the request is the following day.
    EXPECT_EQ(body["ExpiresAt"],
              endOfLocalDay(day.year(), day.month(), day.day()).toUtc().toIso8601().toStdString());
    QTest::mouseClick(token->closeButton(), Qt::LeftButton);
    settle();
}

TEST_F(SecretsScreenTest, TheTabsReadAsPageTabsThatSayWhichIsSelected) {
    openShell();
    // Tab 0 is where the shell starts and tab 2 is a real change, so the selected state is seen
    // both at rest and after it has moved.
    for (int chosen : {0, 2}) {
        QTest::mouseClick(shell->tabButton(chosen), Qt::LeftButton);
        settle();
        for (int i = 0; i < 3; ++i) {
            // The interface Qt hands to screen readers, so the checks cover what is announced and
            // not how the button looks.
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(shell->tabButton(i));
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::PageTab) << i;
            EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty()) << i;
            // Checked for all three tabs, so the chosen one must report itself as selected and the
            // other two must not.
            EXPECT_EQ(iface->state().selected, i == chosen) << i << " with " << chosen << " chosen";
        }
    }
    // An empty text means that the walk found nothing to report; otherwise the failure message
    // shows what it returned.
    EXPECT_EQ(strayStops(shell), QString());
}
