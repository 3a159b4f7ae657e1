// The standalone vault's item page and its value rows over the real standalone controller on a
// private database, with the re-prompt dialog answering as told.
#include "item_ui_fixture.h"

#include "kit/widgets/confirm_dialog.h"
#include "shell/item/masked_value_field.h"
#include "shell/item/standalone_item_page.h"

#include "core/standalone_key_store.h"
#include "session/standalone/standalone_vault_controller.h"
#include "tests/kit/standalone_window_world.h"

#include <QLabel>
#include <QPushButton>

namespace kelvory::test {
namespace {

// Each test builds its own world, so saved items, the dialog count and the recorded editor
// openings start afresh. The base supplies the window, navigator, routes, clock and controller;
// this layer adds the item routes and the steps the tests share.
struct StandaloneWorld : StandaloneWindowWorld {
    QList<ItemEditorRoute> editorOpenings;

    StandaloneWorld() : StandaloneWindowWorld(Session::recorded) {
        registerItemRoutes(routes, *container);
        // The editor comes later; its stand-in records what it was opened with.
        routes.add<ItemEditorRoute>([this](const ItemEditorRoute& args, QWidget* parent) {
            editorOpenings << args;
            auto* page = new QWidget(parent);
            page->setObjectName("ItemEditorScreen");
            return page;
        });
        navigator->setRoutes(&routes);
        // The navigator never pops its first page, so a home page goes underneath; without it,
        // popping an item page would have no effect.
        pushHome();
        window.resize(640, 900);
        window.show();
    }
    // Writes the item under its own id; the list shows it once the vault is read again.
    void save(const VaultItem& item) {
        // Both steps are awaited in this order, so on return the controller's loaded state already
        // holds the item and a page pushed next can find it.
        await(controller().saveStandaloneItem(item));
        await(controller().loadStandaloneVault());
    }
    // The cast gives null if the route builds some other kind of page. The returned pointer is for
    // use only while the page is on the navigator.
    StandaloneItemPage* push(const QString& id) {
        auto* page = qobject_cast<StandaloneItemPage*>(routes.create(StandaloneItemRoute{.id = id}, nullptr));
        navigator->push(page);
        settle();
        return page;
    }
    // A running total over the life of the world, not a count since the last call, so tests
    // compare it with the sum of all questions asked so far.
    int dialogs() const { return static_cast<int>(recorded.calls.count("dialog")); }
};

// The reprompt value of 1 is what makes the page ask for the master password. The second URI is
// appended to the one loginItem sets, which gives the two "url" rows expected below.
VaultItem protectedLogin() {
    VaultItem item = loginItem("a1", "Forum", "s3cret-password");
    item.reprompt = 1;
    item.login->totp = "JBSWY3DPEHPK3PXP";
    item.login->uris << "ssh://me@host.example";
    item.notes = "remember the forum";
    return item;
}

// Names come back in object tree order, so comparing the list also checks the order of the rows. A
// name that occurs twice is listed twice.
QStringList fieldNames(QWidget* root) {
    QStringList out;
    for (auto* f : root->findChildren<MaskedValueField*>()) {
        // Drops the six characters of "field_": "field_cvv" becomes "cvv".
        out << f->objectName().mid(6);
    }
    return out;
}

// Finds the first match only, or null when the row is absent; rows that share a name, such as
// several URLs, need findChildren.
MaskedValueField* field(QWidget* root, const QString& name) {
    return root->findChild<MaskedValueField*>("field_" + name);
}

TEST(StandaloneItem, MaskedRowsShowBulletsByLengthWithinSixToTwenty) {
    StandaloneWorld w;
    // The bullet count is the value's length held between 6 and 20: 3 gives 6, 9 stays 9, 40 gives
    // 20. An empty value also gives 6, so the mask doesn't reveal that it is empty.
    for (const auto& [value, bullets] : std::vector<std::pair<QString, int>>{
             {"abc", 6}, {"123456789", 9}, {QString(40, 'x'), 20}, {"", 6}}) {
        MaskedValueField f(*w.container, "v", "Password", value, true);
        EXPECT_EQ(f.shownValue(), QString(bullets, QChar(0x2022))) << value.toStdString();
    }
    MaskedValueField plain(*w.container, "v", "Username", "anna", false);
    EXPECT_EQ(plain.shownValue(), "anna");
    EXPECT_EQ(plain.revealButton(), nullptr);
}

TEST(StandaloneItem, EveryTypeShowsItsPresentValuesInOrder) {
    StandaloneWorld w;
    VaultItem card = VaultItem::createNew(CipherType::card, w.clock->now());
    card.id = "c1";
    card.name = "Card";
    // The expiry month is left out on purpose: the row must still appear, with nothing before the
    // slash.
    card.card = ItemCard{"A N Other", "Visa", "4111", std::nullopt, "2031", "123"};
    VaultItem identity = VaultItem::createNew(CipherType::identity, w.clock->now());
    identity.id = "i1";
    identity.name = "Me";
    identity.identity = ItemIdentity{};
    identity.identity->firstName = "Anna";
    // The middle name and the ssn are filled in yet missing from the expected rows, so this proves
    // that the page leaves them out.
    identity.identity->middleName = "Not shown";
    identity.identity->address1 = "Street 1";
    identity.identity->ssn = "000";
    VaultItem ssh = VaultItem::createNew(CipherType::sshKey, w.clock->now());
    ssh.id = "s1";
    ssh.name = "Key";
    ssh.sshKey = ItemSshKey{"private", "public", "fp"};
    ssh.notes = "deploy";
    for (const VaultItem& item : {protectedLogin(), card, identity, ssh}) {
        w.save(item);
    }
    // An SSH key has no value rows at all, hence the empty list; its type label and notes are
    // checked separately at the end.
    const std::vector<std::pair<QString, QStringList>> cases{
        {"a1", {"username", "password", "url", "url"}},
        {"c1", {"cardNumber", "holder", "brand", "expiry", "cvv"}},
        {"i1", {"firstName", "address1"}},
        {"s1", {}},
    };
    for (const auto& [id, names] : cases) {
        SCOPED_TRACE(id.toStdString());
        StandaloneItemPage* page = w.push(id);
        ASSERT_NE(page->detail(), nullptr);
        EXPECT_EQ(fieldNames(page), names);
        w.navigator->pop();
    }
    StandaloneItemPage* page = w.push("c1");
    EXPECT_EQ(field(page, "expiry")->shownValue(), " / 2031");
    // "4111" has four characters, so the mask is raised to the minimum of six.
    EXPECT_EQ(field(page, "cardNumber")->shownValue(), QString(6, QChar(0x2022)));
    w.navigator->pop();
    page = w.push("s1");
    EXPECT_EQ(page->findChild<QLabel*>("itemType")->text(), "SSH key");
    EXPECT_EQ(page->findChild<QLabel*>("notesText")->text(), "deploy");
}

// The standalone item page reads as the server view does: each value with its field's name, a
// masked one as hidden, every button naming its field.
TEST(StandaloneItem, AScreenReaderReadsEveryValueWithItsFieldAndEveryActionNamesItsField) {
    StandaloneWorld w;
    VaultItem login = protectedLogin();
    login.reprompt = 0;
    w.save(login);
    StandaloneItemPage* page = w.push("a1");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(screenReaderFaults(page), QStringList());
    const auto l = AppLocalizations::of(page);
    // An empty fault list would also result from a page without any value labels, so two expected
    // readings are looked up by name as well.
    QStringList values;
    for (QLabel* value : page->findChildren<QLabel*>("fieldValue")) {
        values << value->accessibleName();
    }
    EXPECT_TRUE(values.contains(l->username() + ": user-Forum")) << values.join(" | ").toStdString();
    EXPECT_TRUE(values.contains(l->password() + ": " + l->valueHidden())) << values.join(" | ").toStdString();
}

TEST(StandaloneItem, AUrlWhoseHostLooksLikeAnotherNameShowsItInItsAsciiForm) {
    StandaloneWorld w;
    VaultItem item = loginItem("a1", "Look-alike");
    // The first three hosts are spelled in Cyrillic letters that resemble Latin ones, with a
    // scheme, without one, and with backslashes. In the third, the host ends at the backslash
    // before "@", so good.com is not the host. The last is ordinary Latin with an umlaut and must
    // stay readable.
    item.login->uris = {QString::fromUtf8("https://аррӏе.com/login"), QString::fromUtf8("аррӏе.com/login"),
                        QString::fromUtf8("https:\\\\аррӏе.com\\@good.com/"),
                        QString::fromUtf8("https://bücher.example/")};
    w.save(item);
    StandaloneItemPage* page = w.push("a1");
    QStringList shown;
    for (auto* f : page->findChildren<MaskedValueField*>("field_url")) {
        shown << f->shownValue();
    }
    EXPECT_EQ(shown, (QStringList{"https://xn--80ak6aa92e.com/login", "xn--80ak6aa92e.com/login",
                                  "https:\\\\xn--80ak6aa92e.com\\@good.com/",
                                  QString::fromUtf8("https://bücher.example/")}));
}

TEST(StandaloneItem, AProtectedItemAsksOnEveryRevealAndCopyOfAMaskedValueOnly) {
    StandaloneWorld w;
    w.save(protectedLogin());
    w.recorded.dialogAnswer = true;
    StandaloneItemPage* page = w.push("a1");
    MaskedValueField* password = field(page, "password");
    QTest::mouseClick(password->revealButton(), Qt::LeftButton);
    WAIT_FOR(password->isRevealed());
    EXPECT_EQ(password->shownValue(), "s3cret-password");
    QTest::mouseClick(password->revealButton(), Qt::LeftButton); // hiding asks nothing
    settle();
    // The value is hidden again by now and the earlier answer doesn't carry over, so this copy is
    // the second question.
    QTest::mouseClick(password->copyButton(), Qt::LeftButton);
    WAIT_FOR(w.clipboard->current == "s3cret-password");
    EXPECT_EQ(w.dialogs(), 2);
    QTest::mouseClick(field(page, "username")->copyButton(), Qt::LeftButton);
    WAIT_FOR(w.clipboard->current == "user-Forum");
    EXPECT_EQ(w.dialogs(), 2);
    // A copy from the standalone vault is sensitive and clears itself too.
    EXPECT_TRUE(w.clipboard->sensitive);
    settle();
    EXPECT_EQ(w.snackBars->text(), "Copied to clipboard");
    // Moves the test clock by 30 seconds without real waiting; the copied value must be gone by
    // then.
    w.clock->advance(30000);
    EXPECT_EQ(w.clipboard->current, QString());

    // With the answer now no, both clicks still ask, taking the total from 2 to 4. The clipboard
    // was just emptied, so any copied value would show up.
    w.recorded.dialogAnswer = false;
    QTest::mouseClick(password->copyButton(), Qt::LeftButton);
    QTest::mouseClick(password->revealButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(w.dialogs(), 4);
    EXPECT_EQ(w.clipboard->current, QString());
    EXPECT_FALSE(password->isRevealed());
}

TEST(StandaloneItem, EveryEditOfAProtectedItemAsksFirst) {
    StandaloneWorld w;
    w.save(protectedLogin());
    w.recorded.dialogAnswer = true;
    StandaloneItemPage* page = w.push("a1");
    // The second round shows that a confirmed answer is not remembered: the same page, uncovered
    // again by the pop, must ask anew.
    for (int i = 1; i <= 2; ++i) {
        QTest::mouseClick(page->findChild<QToolButton*>("editButton"), Qt::LeftButton);
        WAIT_FOR(w.editorOpenings.size() == i);
        EXPECT_EQ(w.dialogs(), i);
        w.navigator->pop();
        settle();
    }
    EXPECT_EQ(w.editorOpenings[0].id, "a1");
    EXPECT_TRUE(w.editorOpenings[0].standalone);
}

TEST(StandaloneItem, FavouriteAndDeleteNeedNoVerificationAndDeletingClosesThePage) {
    StandaloneWorld w;
    w.save(protectedLogin());
    // A refusing answer would block either action if it did ask, and the final count of 0 confirms
    // that neither did.
    w.recorded.dialogAnswer = false;
    StandaloneItemPage* page = w.push("a1");
    QTest::mouseClick(page->findChild<QToolButton*>("favoriteButton"), Qt::LeftButton);
    WAIT_FOR(w.controller().loadedStandaloneState()->items.first()->favorite);
    // The controller's state changes first; the page gets a turn of the event loop to update
    // before its button is read.
    settle();
    EXPECT_TRUE(page->findChild<QToolButton*>("favoriteButton")->property("favorite").toBool());

    const int depth = w.navigator->depth();
    QTest::mouseClick(page->findChild<QToolButton*>("deleteButton"), Qt::LeftButton);
    settle();
    // This is the delete confirmation, a separate dialog from the master password question, so it
    // doesn't add to dialogs().
    ConfirmDialog* dialog = openConfirmDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    WAIT_FOR(w.controller().loadedStandaloneState()->items.isEmpty());
    settle();
    // Deleting has closed the page by itself, so the page pointer must not be used from here on.
    EXPECT_EQ(w.navigator->depth(), depth - 1);
    EXPECT_EQ(w.dialogs(), 0);
}

} // namespace
} // namespace kelvory::test
