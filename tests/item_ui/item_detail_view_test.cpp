// The item view over a real loaded vault: an independent server side made the vault, the fake
// server serves it on loopback, and the real repository, vault state, re-prompt controller and
// self-clearing clipboard run underneath.
#include "item_ui_fixture.h"

#include "kit/fonts.h"
#include "session/server/server_config.h"
#include "shell/item/attachments_section.h"
#include "shell/item/copied_badge.h"
#include "shell/item/detail_field_row.h"
#include "shell/item/item_detail_header.h"
#include "shell/item/item_detail_view.h"
#include "shell/item/item_view_support.h"
#include "shell/item/totp_code_view.h"
#include "tools/site_icon/ui/site_icons.h"
#include "tools/ssh_key_generator.h"
#include "tools/url_safety.h"

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace kelvory::test {
namespace {

const QString kBank = QStringLiteral("login-own-key"); // re-prompt 1, TOTP, URIs, every field kind
const QString kMail = QStringLiteral("login-pascal");  // in the trash
const QString kCard = QStringLiteral("card-org");
const QString kPassport = QStringLiteral("identity-org"); // re-prompt 1
const QString kHome = QStringLiteral("identity-personal");
const QString kSsh = QStringLiteral("ssh-org");
const QString kNote = QStringLiteral("note-personal");
const QString kAdmin = QStringLiteral("login-org-own-key");

const QString kBullets12 = QString(12, QChar(0x2022));

QString rowValue(QWidget* root, const QString& name) {
    auto* row = root->findChild<DetailFieldRow*>(QStringLiteral("row_") + name);
    return row ? row->shownValue() : QStringLiteral("<no row>");
}

QStringList rowNames(QWidget* root) {
    QStringList out;
    for (auto* row : root->findChildren<DetailFieldRow*>()) {
        if (row->isVisibleTo(root)) {
            out << row->objectName().mid(4);
        }
    }
    return out;
}

class ItemViewTest : public ::testing::Test {
protected:
    ItemViewWorld w;

    ItemDetailView* open(const QString& id) {
        auto* page = qobject_cast<ItemDetailPage*>(w.showPage(id));
        EXPECT_NE(page, nullptr);
        EXPECT_NE(page->view(), nullptr) << id.toStdString();
        return page->view();
    }
    // The row's button below a root.
    void clickRow(QWidget* root, const QString& row, const char* button) {
        auto* r = root->findChild<DetailFieldRow*>(QStringLiteral("row_") + row);
        ASSERT_NE(r, nullptr) << row.toStdString();
        QToolButton* b = QString::fromLatin1(button) == "copy" ? r->copyButton() : r->revealButton();
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
};

TEST_F(ItemViewTest, EveryItemTypeShowsItsValuesMaskedAndOnlyTheRowsItHas) {
    struct Case {
        QString id;
        QStringList rows;
        std::map<QString, QString> values;
    };
    const std::vector<Case> cases{
        {kBank, {"username", "password"}, {{"username", "anna"}, {"password", kBullets12}}},
        {kCard,
         {"holder", "brand", "cardNumber", "expiry", "cvv"},
         {{"holder", "A N Other"},
          {"brand", "Visa"},
          {"cardNumber", kBullets12},
          {"expiry", "07 / 2031"},
          {"cvv", kBullets12}}},
        // No middle name (none stored), no third address line, no social security number.
        {kPassport,
         {"title", "firstName", "lastName", "company", "email", "phone", "address1", "address2", "city",
          "state", "postalCode", "country", "username", "passportNumber", "licenseNumber"},
         {{"firstName", "firstName value ✓"}, {"licenseNumber", "licenseNumber value ✓"}}},
        {kHome, {}, {}},
        {kSsh, {"fingerprint"}, {{"fingerprint", "SHA256:abc+def/ghi"}}},
        {kNote, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        ItemDetailView* view = open(c.id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(rowNames(view), c.rows);
        for (const auto& [row, value] : c.values) {
            EXPECT_EQ(rowValue(view, row), value) << row.toStdString();
        }
        w.navigator->pop();
        settle();
    }
}

// A screen reader reads each value with its field's name, a masked one as hidden, and each
// button names the field it acts on: on every item type, masked and revealed.
TEST_F(ItemViewTest, AScreenReaderReadsEveryValueWithItsFieldAndEveryActionNamesItsField) {
    for (const QString& id : {kBank, kCard, kPassport, kHome, kSsh, kNote}) {
        SCOPED_TRACE(id.toStdString());
        ItemDetailView* view = open(id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(screenReaderFaults(view), QStringList());
        w.navigator->pop();
        settle();
    }
    ItemDetailView* bank = open(kBank);
    ASSERT_NE(bank, nullptr);
    auto* username = bank->findChild<DetailFieldRow*>("row_username");
    ASSERT_NE(username, nullptr);
    const auto l = AppLocalizations::of(bank);
    EXPECT_EQ(username->findChild<QLabel*>("rowValue")->accessibleName(), l->username() + ": anna");
    clickRow(bank, "password", "reveal");
    EXPECT_EQ(screenReaderFaults(bank), QStringList()) << "revealed";
}

TEST_F(ItemViewTest, TheLoginShowsItsCodeExpiryUrlsNotesTagsFieldsAndAttachments) {
    ItemDetailView* view = open(kBank);
    ASSERT_NE(view, nullptr);
    auto* totp = view->findChild<TotpCodeView*>();
    ASSERT_NE(totp, nullptr);
    EXPECT_EQ(totp->notifier().state().secret, QStringLiteral("JBSWY3DPEHPK3PXP"));
    EXPECT_EQ(totp->shownCode().size(), 7); // "123 456"
    // The code stays in bold monospace with its wide spacing when the app's style sheet is
    // applied again over the shown view (a theme change).
    applyTheme(Brightness::dark);
    applyTheme(Brightness::light);
    settle();
    const QFont code = w.find<QLabel>(totp, "totpCode")->font();
    // Its digits line up: each as wide as the others and the space in the face shown. (Fontconfig
    // calls some monospace faces, Noto Sans Mono among them, proportional; its flag says nothing.)
    EXPECT_TRUE(hasEvenAdvances(code, u"0123456789 ")) << QFontInfo(code).family().toStdString();
    EXPECT_EQ(code.weight(), QFont::Bold);
    EXPECT_EQ(code.letterSpacing(), 6);
    EXPECT_EQ(w.find<QLabel>(view, "expiryText")->text(), "Password expiry: 06/05/2027");
    // The empty URI of the stored list is not an URI row.
    ASSERT_NE(w.find<QWidget>(view, "uriRow_1"), nullptr);
    EXPECT_EQ(w.find<QWidget>(view, "uriRow_2"), nullptr);
    EXPECT_EQ(w.find<QLabel>(w.find<QWidget>(view, "uriRow_1"), "uriText")->text(), "androidapp://com.bank");
    // Each URI row leads with the site icon of its URI (the scheme's icon while there is none)
    // and names its scheme above it.
    for (const auto& [row, uri, label] : {std::tuple{"uriRow_0", "https://bank.example/login", "Web"},
                                          std::tuple{"uriRow_1", "androidapp://com.bank", "ANDROIDAPP"}}) {
        QWidget* uriRow = w.find<QWidget>(view, row);
        const auto* icon = uriRow->findChild<FaviconImage*>("uriIcon");
        ASSERT_NE(icon, nullptr) << row;
        EXPECT_EQ(icon->url(), uri);
        EXPECT_EQ(w.find<QLabel>(uriRow, "uriSchemeLabel")->text(), label);
    }
    EXPECT_EQ(w.find<QLabel>(view, "notesText")->text(), "notes\nwith two lines");
    QStringList tags;
    for (auto* t : view->findChildren<QLabel*>("tagText")) {
        tags << t->text();
    }
    EXPECT_EQ(tags, QStringList({"money", "work"}));

    // pin (hidden), label (text), remember (boolean), user link (linked, no value), nameless.
    QStringList names, values;
    for (int i = 0; i < 5; ++i) {
        QWidget* row = w.find<QWidget>(view, QStringLiteral("customField_%1").arg(i));
        ASSERT_NE(row, nullptr);
        names << w.find<QLabel>(row, "fieldName")->text();
        values << w.find<QLabel>(row, "fieldValue")->text();
        const bool copyable = i != 2 && i != 3; // never for a boolean, nor without a value
        EXPECT_EQ(w.find<QToolButton>(row, "copyField") != nullptr, copyable) << i;
        EXPECT_EQ(w.find<QToolButton>(row, "revealField") != nullptr, i == 0) << i;
    }
    EXPECT_EQ(names, QStringList({"pin", "label", "remember", "user link", "\u2014"}));
    EXPECT_EQ(values, QStringList({QString(8, QChar(0x2022)), "plain text", "true", "\u2014", "nameless"}));

    auto* attachments = view->attachmentsSection();
    ASSERT_NE(attachments, nullptr);
    EXPECT_EQ(w.find<QLabel>(w.find<QWidget>(attachments, "attachment_att-1"), "attachmentName")->text(),
              "statement ✓.pdf");
    EXPECT_EQ(w.find<QLabel>(w.find<QWidget>(attachments, "attachment_att-1"), "attachmentDetail")->text(),
              "17 Bytes");
    EXPECT_NE(w.find<QWidget>(attachments, "attachment_att-2"), nullptr);
}

TEST_F(ItemViewTest, TheSshKeyShowsItsPublicKeyAndThirtyTwoBulletsUntilRevealedBehindTheGate) {
    ItemDetailView* view = open(kSsh);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(w.find<QTextEdit>(view, "publicKeyText")->toPlainText(),
              "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB deploy");
    EXPECT_EQ(w.find<QTextEdit>(view, "privateKeyText")->toPlainText(), QString(32, QChar(0x2022)));
    EXPECT_EQ(w.find<QTextEdit>(view, "privateKeyText")->focusPolicy(), Qt::NoFocus);
    ItemViewWorld::click(view, "revealPrivateKey");
    EXPECT_TRUE(w.find<QTextEdit>(view, "privateKeyText")
                    ->toPlainText()
                    .startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
    ItemViewWorld::click(view, "copyPublicKey");
    EXPECT_EQ(w.clipboard->current, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB deploy");
    EXPECT_TRUE(view->copiedBadge()->isVisible());
    EXPECT_EQ(w.dialogs(), 0); // re-prompt 0
}

// The case above once more in a process whose "monospace" names a proportional face first.
TEST(TotpCodeFont, StaysFixedPitchWhenTheSystemsMonospaceIsProportional) {
    if (qEnvironmentVariableIsSet("KELVORY_PROPORTIONAL_MONOSPACE")) {
        GTEST_SKIP() << "the run inside";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath("fonts.conf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <cachedir>%1</cachedir>
  <match target="pattern">
    <test name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>DejaVu Sans</string></edit>
  </match>
</fontconfig>
)")
                   .arg(dir.filePath("cache"))
                   .toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FONTCONFIG_FILE", config);
    environment.insert("KELVORY_PROPORTIONAL_MONOSPACE", "1");
    // The setting does what it says: the system's monospace is now a proportional face.
    QProcess match;
    match.setProcessEnvironment(environment);
    match.start("fc-match", {"-f", "%{family}:%{spacing}", "monospace:bold"});
    ASSERT_TRUE(match.waitForFinished(60000));
    EXPECT_EQ(match.readAllStandardOutput(), "DejaVu Sans:");
    QProcess inside;
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=ItemViewTest.TheLoginShowsItsCodeExpiryUrlsNotesTagsFieldsAndAttachments"});
    ASSERT_TRUE(inside.waitForFinished(240000));
    const QByteArray output = inside.readAll();
    EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// The detail pane of the wide vault home at the smallest window (1280×720): 678 px wide.
// What a grab of the view shows of the public key: the whole key inside its box, down to its
// last character, the box no higher than its lines, the copy mark beside the box's top in the
// column of the fingerprint row's mark.
void expectWholeKeyInItsBox(ItemViewWorld& w, ItemDetailView* view, const QString& key) {
    auto* text = w.find<QTextEdit>(view, "publicKeyText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), key);
    auto* box = qobject_cast<QFrame*>(text->parentWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->rect().contains(text->geometry())) << text->geometry().bottom() << " " << box->height();
    const QSizeF laidOut = text->document()->size();
    EXPECT_LE(laidOut.width(), text->viewport()->width());
    EXPECT_LE(laidOut.height(), text->viewport()->height());
    QTextCursor end(text->document());
    end.movePosition(QTextCursor::End);
    const QRect last = text->cursorRect(end);
    const QRect inBox(text->viewport()->mapTo(box, last.topLeft()), last.size());
    EXPECT_TRUE(box->contentsRect().contains(inBox)) << inBox.x() << "," << inBox.bottom();
    EXPECT_LE(box->height(), std::ceil(laidOut.height()) + 2 * 10 + 2);
    // Each line filled to the edge: no more lines than the key's characters fill.
    const int perLine = std::max(1, text->viewport()->width() / text->fontMetrics().horizontalAdvance('A'));
    const int lines = static_cast<int>((key.size() + perLine - 1) / perLine);
    EXPECT_LE(laidOut.height(), text->fontMetrics().lineSpacing() * (lines + 1)) << lines;
    auto* copy = w.find<QToolButton>(view, "copyPublicKey");
    auto* fingerprintCopy = w.find<QToolButton>(w.find<QWidget>(view, "row_fingerprint"), "copyButton");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(fingerprintCopy, nullptr);
    const QRect mark(copy->mapTo(view, QPoint(0, 0)), copy->size());
    const QRect fieldMark(fingerprintCopy->mapTo(view, QPoint(0, 0)), fingerprintCopy->size());
    const QRect shownBox(box->mapTo(view, QPoint(0, 0)), box->size());
    EXPECT_EQ(mark.left(), fieldMark.left());
    EXPECT_EQ(mark.size(), fieldMark.size());
    EXPECT_GT(mark.left(), shownBox.right());
    EXPECT_EQ(mark.top(), shownBox.top());
}

TEST_F(ItemViewTest, AGeneratedPublicKeyShowsWholeWithItsCopyMarkWhereTheOtherFieldsHaveTheirs) {
    AppLanguage language;
    const SshKeyPair keys[] = {generateEd25519SshKey(QStringLiteral("deploy@build-server.example")),
                               generateRsaSshKey(QStringLiteral("user@build-server.example"))};
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            for (const SshKeyPair& key : keys) {
                SCOPED_TRACE(std::string(code) + (b == Brightness::dark ? " dark " : " light ") +
                             key.publicKey.left(12).toStdString());
                // As the screenshots and the window get there: another size first, then the wide
                // home's detail pane at the smallest window (1280 less the sidebar and the list),
                // one turn of the event loop after the item was set.
                w.window.resize(720, 1100);
                settle();
                w.window.resize(678, 720);
                auto* page = qobject_cast<ItemDetailPage*>(w.showPage(kSsh));
                ASSERT_NE(page, nullptr);
                ItemDetailView* view = page->view();
                VaultItem item = w.item(kSsh);
                item.sshKey = ItemSshKey{key.privateKey, key.publicKey, key.fingerprint};
                view->setItem(item);
                settle();
                expectWholeKeyInItsBox(w, view, key.publicKey);
                // The user widens and narrows the window with the key shown.
                for (const int width : {1000, 420, 678}) {
                    w.window.resize(width, 720);
                    settle();
                    SCOPED_TRACE(width);
                    expectWholeKeyInItsBox(w, view, key.publicKey);
                }
                if (&key == &keys[1]) {
                    ItemViewWorld::click(view, "copyPublicKey");
                    EXPECT_EQ(w.clipboard->current, key.publicKey);
                }
                w.navigator->pop();
                settle();
            }
        }
    }
    applyTheme(Brightness::light);
}

// A view shown before a theme switch takes the new theme's colours without being built again:
// its texts through the style sheet's roles, its buttons through themed icons.
TEST_F(ItemViewTest, AViewShownBeforeAThemeSwitchTakesTheColoursOfTheNewTheme) {
    applyTheme(Brightness::light);
    ItemDetailView* view = open(kBank);
    ASSERT_NE(view, nullptr);
    settle();
    const auto icon = [](QToolButton* b) { return b->icon().pixmap(b->iconSize(), 1.0).toImage(); };
    for (const Brightness b : {Brightness::dark, Brightness::light}) {
        applyTheme(b);
        settle();
        SCOPED_TRACE(b == Brightness::dark ? "dark" : "light");
        const ColorScheme& s = appColorScheme(b);
        const auto text = [](QLabel* l) { return l->palette().color(l->foregroundRole()).rgb(); };
        EXPECT_EQ(text(w.find<QLabel>(w.find<QWidget>(view, "uriRow_0"), "uriText")), s.primary.rgb());
        EXPECT_EQ(text(w.find<QLabel>(view, "totpCode")), s.onSurface.rgb());
        EXPECT_EQ(text(w.find<QLabel>(view, "rowLabel")), s.onSurfaceVariant.rgb());
        EXPECT_EQ(icon(w.find<QToolButton>(view, "copyTotp")),
                  glyphIcon(icons::contentCopy, s.onSurfaceVariant, 20).pixmap(QSize(20, 20), 1.0).toImage());
        EXPECT_EQ(icon(w.find<QToolButton>(view, "moveToTrashButton")),
                  glyphIcon(icons::deleteOutline, s.error, 22).pixmap(QSize(22, 22), 1.0).toImage());
        EXPECT_EQ(icon(w.find<QToolButton>(view, "addAttachmentButton")),
                  glyphIcon(icons::attachFile, s.primary, 18).pixmap(QSize(18, 18), 1.0).toImage());
    }
}

TEST_F(ItemViewTest, AProtectedItemAsksOnceAndAgainAfterAnotherItemWasShown) {
    w.recorded.dialogAnswer = true;
    ItemDetailView* view = open(kBank);
    ASSERT_NE(view, nullptr);
    clickRow(view, "password", "copy");
    WAIT_FOR(w.clipboard->current == "s3cret ünïcode");
    EXPECT_EQ(w.dialogs(), 1);
    EXPECT_TRUE(w.clipboard->sensitive);
    EXPECT_TRUE(view->copiedBadge()->isVisible());
    EXPECT_EQ(view->copiedBadge()->text(), "Copied to clipboard");

    clickRow(view, "password", "reveal");
    EXPECT_EQ(rowValue(view, "password"), "s3cret ünïcode");
    clickRow(view, "username", "copy");
    ItemViewWorld::click(view, "revealField"); // the hidden custom field shares the gate
    EXPECT_EQ(w.dialogs(), 1);

    // Another item, then this one again: hidden, unverified.
    view->setItem(w.item(kAdmin));
    settle();
    EXPECT_FALSE(view->repromptVerified());
    view->setItem(w.item(kBank));
    settle();
    EXPECT_EQ(rowValue(view, "password"), kBullets12);
    EXPECT_EQ(w.find<QLabel>(w.find<QWidget>(view, "customField_0"), "fieldValue")->text(),
              QString(8, QChar(0x2022)));
    clickRow(view, "password", "reveal");
    EXPECT_EQ(w.dialogs(), 2);
    EXPECT_EQ(rowValue(view, "password"), "s3cret ünïcode");
    // Hiding never asks.
    clickRow(view, "password", "reveal");
    EXPECT_EQ(rowValue(view, "password"), kBullets12);
    EXPECT_EQ(w.dialogs(), 2);
}

TEST_F(ItemViewTest, ADismissedOrRefusedVerificationCopiesRevealsAndEditsNothing) {
    for (const std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
        SCOPED_TRACE(answer ? "refused" : "dismissed");
        w.recorded.dialogAnswer = answer;
        ItemDetailView* view = open(kBank);
        ASSERT_NE(view, nullptr);
        const int depth = w.navigator->depth();
        clickRow(view, "password", "copy");
        clickRow(view, "password", "reveal");
        ItemViewWorld::click(view, "editButton");
        ItemViewWorld::click(view, "revealField");
        EXPECT_EQ(w.clipboard->writes, QStringList());
        EXPECT_EQ(rowValue(view, "password"), kBullets12);
        EXPECT_FALSE(view->copiedBadge()->isVisible());
        EXPECT_EQ(w.navigator->depth(), depth);
        EXPECT_EQ(w.platform->openedFiles, QStringList());
        w.navigator->pop();
        settle();
    }
}

TEST_F(ItemViewTest, EditPassesTheGateAndOpensTheEditorWithTheItem) {
    w.recorded.dialogAnswer = true;
    ItemDetailView* view = open(kBank);
    ASSERT_NE(view, nullptr);
    const int depth = w.navigator->depth();
    ItemViewWorld::click(view->header(), "editButton");
    WAIT_FOR(w.editorOpenings.size() == 1);
    EXPECT_EQ(w.editorOpenings[0].id, kBank);
    EXPECT_FALSE(w.editorOpenings[0].standalone);
    EXPECT_EQ(w.navigator->depth(), depth + 1);
    EXPECT_EQ(w.dialogs(), 1);
}

TEST_F(ItemViewTest, TheOneTimeCodeOfAProtectedItemIsCopiedOnlyThroughTheGate) {
    ItemDetailView* view = open(kBank);
    ASSERT_NE(view, nullptr);
    auto* totp = view->findChild<TotpCodeView*>();
    ASSERT_NE(totp, nullptr);
    w.recorded.dialogAnswer = std::nullopt;
    ItemViewWorld::click(totp, "copyTotp");
    settle();
    EXPECT_EQ(w.dialogs(), 1);
    EXPECT_EQ(w.clipboard->writes, QStringList());
    w.recorded.dialogAnswer = true;
    ItemViewWorld::click(totp, "copyTotp");
    WAIT_FOR(!w.clipboard->writes.isEmpty());
    EXPECT_EQ(w.clipboard->current, totp->notifier().state().code);
    EXPECT_EQ(w.dialogs(), 2);
}

TEST_F(ItemViewTest, OnlyARepromptOfExactlyOneAsks) {
    for (const int reprompt : {0, 2, 1}) {
        SCOPED_TRACE(reprompt);
        w.recorded.dialogAnswer = true;
        w.recorded.calls.clear();
        w.clipboard->writes.clear();
        ItemDetailView view(*w.container, copyItemWith(w.item(kAdmin), {.reprompt = reprompt}), {});
        view.resize(600, 800);
        view.show();
        settle();
        clickRow(&view, "password", "copy");
        WAIT_FOR(!w.clipboard->writes.isEmpty());
        EXPECT_TRUE(view.copiedBadge()->isVisible());
        clickRow(&view, "password", "reveal");
        EXPECT_EQ(rowValue(&view, "password"), "hunter2");
        EXPECT_EQ(w.dialogs(), reprompt == 1 ? 1 : 0);
    }
}

TEST_F(ItemViewTest, TheCopiedMarkEndsThreeSecondsAfterTheFirstCopyAndTheClipboardClearsAfterThirty) {
    ItemDetailView* view = open(kAdmin);
    ASSERT_NE(view, nullptr);
    clickRow(view, "username", "copy");
    WAIT_FOR(w.clipboard->current == "admin");
    w.clock->advance(2000);
    clickRow(view, "password", "copy");
    WAIT_FOR(w.clipboard->current == "hunter2");
    EXPECT_EQ(view->copiedKey(), QStringLiteral("password"));
    w.clock->advance(1000);
    settle();
    EXPECT_FALSE(view->copiedBadge()->isVisible());
    EXPECT_FALSE(view->copiedKey().has_value());
    w.clock->advance(ClipboardService::kClearAfterMs);
    EXPECT_EQ(w.clipboard->current, QString());
}

TEST_F(ItemViewTest, TheSameItemDeliveredAgainKeepsWhatWasRevealed) {
    w.echoUpdates(kAdmin);
    ItemDetailView* view = open(kAdmin);
    ASSERT_NE(view, nullptr);
    clickRow(view, "password", "reveal");
    ItemViewWorld::click(view, "favoriteButton"); // a new copy of the item comes through the vault
    WAIT_FOR(w.item(kAdmin).favorite);
    settle();
    EXPECT_TRUE(view->item().favorite);
    EXPECT_EQ(rowValue(view, "password"), "hunter2");
    EXPECT_TRUE(view->header()->findChild<QToolButton*>("favoriteButton")->property("favorite").toBool());
}

TEST_F(ItemViewTest, TheFavouriteTogglesWithoutVerification) {
    w.recorded.dialogAnswer = false;
    w.echoUpdates(kBank);
    ItemDetailView* view = open(kBank);
    ASSERT_NE(view, nullptr);
    ItemViewWorld::click(view->header(), "favoriteButton");
    WAIT_FOR(w.requestsTo("PUT", "/api/ciphers/" + kBank).size() == 1);
    WAIT_FOR(!w.vault->currentLoadedState()->busy);
    EXPECT_FALSE(w.item(kBank).favorite);
    EXPECT_EQ(w.dialogs(), 0);
}

TEST_F(ItemViewTest, CopyingACustomFieldShowsTheSnackBarAndNotTheBadge) {
    ItemDetailView* view = open(kAdmin);
    ASSERT_NE(view, nullptr);
    view->setItem(copyItemWith(view->item(),
                               {.fields = QList<CustomField>{{"note", "kept", CustomFieldType::text, {}}}}));
    settle();
    ItemViewWorld::click(w.find<QWidget>(view, "customField_0"), "copyField");
    WAIT_FOR(w.clipboard->current == "kept");
    settle();
    EXPECT_TRUE(w.clipboard->sensitive);
    EXPECT_EQ(w.snack(), "Field value copied");
    EXPECT_FALSE(view->copiedBadge()->isVisible());
}

TEST_F(ItemViewTest, CustomFieldEdgeCases) {
    ItemDetailView* view = open(kAdmin);
    ASSERT_NE(view, nullptr);
    view->setItem(copyItemWith(view->item(), {.fields = QList<CustomField>{
                                                  {"flag", "True", CustomFieldType::boolean, {}},
                                                  {"secret", std::nullopt, CustomFieldType::hidden, {}},
                                              }}));
    settle();
    QWidget* flag = w.find<QWidget>(view, "customField_0");
    EXPECT_EQ(w.find<QLabel>(flag, "fieldValue")->text(), "false");
    EXPECT_EQ(w.find<QToolButton>(flag, "copyField"), nullptr);
    QWidget* secret = w.find<QWidget>(view, "customField_1");
    EXPECT_EQ(w.find<QLabel>(secret, "fieldValue")->text(), QString(8, QChar(0x2022)));
    ItemViewWorld::click(secret, "revealField");
    secret = w.find<QWidget>(view, "customField_1");
    EXPECT_EQ(w.find<QLabel>(secret, "fieldValue")->text(), "\u2014");
    EXPECT_EQ(w.find<QToolButton>(secret, "copyField"), nullptr);
}

TEST_F(ItemViewTest, ThePasswordExpiryReadsByTheDaysLeft) {
    const DateTime now = w.clock->now();
    const std::int64_t hour = 3600LL * 1000 * 1000;
    struct Case {
        std::int64_t offset;
        QString text;
        const char* state;
    };
    const DateTime in31 = now.addMicros(31 * 24 * hour).toUtc();
    const auto f = in31.fields();
    const std::vector<Case> cases{
        {10 * 24 * hour + hour, "Password expiry: Expires in 10 days", "soon"},
        {31 * 24 * hour,
         QStringLiteral("Password expiry: %1/%2/%3")
             .arg(f.day, 2, 10, QLatin1Char('0'))
             .arg(f.month, 2, 10, QLatin1Char('0'))
             .arg(f.year),
         "later"},
        {hour, "Password expiry: Expires in 0 days", "soon"},
        {-hour, "Password expiry: Expired", "expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        VaultItem item = w.item(kAdmin);
        ItemLogin login = *item.login;
        login.passwordExpiresAt = now.addMicros(c.offset).toUtc();
        ItemDetailView view(*w.container, copyItemWith(item, {.login = login}), {});
        auto* text = view.findChild<QLabel*>("expiryText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), c.text);
        EXPECT_EQ(text->property("expiryState").toString(), c.state);
    }
}

TEST_F(ItemViewTest, ACardWithAYearAndNoMonthShowsTheSlashBeforeTheYear) {
    VaultItem card = w.item(kCard);
    ItemCard part = *card.card;
    part.expMonth.reset();
    ItemDetailView view(*w.container, copyItemWith(card, {.card = part}), {});
    EXPECT_EQ(rowValue(&view, "expiry"), " / 2031");
}

TEST_F(ItemViewTest, AUriTheUrlCheckFlaggedShowsItsThreatInTheRow) {
    // Before any check nothing is flagged, and the view creates no check of its own.
    ItemDetailView* before = open(kBank);
    EXPECT_EQ(w.find<QLabel>(before, "uriThreatText"), nullptr);
    EXPECT_FALSE(w.container->exists(urlSafetyProvider));
    w.navigator->pop();
    settle();

    w.store->values.insert("server_internal_url", w.server.baseUrl());
    await(w.container->read(ServerConfigProvider)->ready());
    w.server.route(
        "POST", "/api/url-safety/check",
        FakeReply::json(200,
                        {{"success", true},
                         {"data",
                          {{"results", nlohmann::json::array({{{"url", "androidapp://com.bank"},
                                                               {"isSafe", false},
                                                               {"threatType", "SOCIAL_ENGINEERING"}}})}}}}));
    auto urls = w.container->read(urlSafetyProvider);
    await(urls->checkUrlSafety());
    ASSERT_TRUE(urls->isUrlFlagged("androidapp://com.bank"));

    ItemDetailView* view = open(kBank);
    QWidget* flagged = w.find<QWidget>(view, "uriRow_1");
    ASSERT_NE(flagged, nullptr);
    ASSERT_NE(w.find<QLabel>(flagged, "uriThreatText"), nullptr);
    EXPECT_EQ(w.find<QLabel>(flagged, "uriThreatText")->text(), "Phishing site");
    EXPECT_EQ(w.find<QLabel>(flagged, "uriThreatIcon")->toolTip(), "Phishing site");
    EXPECT_EQ(w.find<QLabel>(w.find<QWidget>(view, "uriRow_0"), "uriThreatText"), nullptr);
}

} // namespace
} // namespace kelvory::test
