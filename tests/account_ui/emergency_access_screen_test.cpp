// The emergency-access page with QTest input over the fake server: the rows and their
// actions by status, the invitation form and the one-time token, and confirming a contact
// after the key's fingerprint was shown.
#include "tests/account_ui/account_screen_fixture.h"
#include "tests/support/tool_process.h"
#include "tests/support/unlocked_vault.h"

#include "account/ui/account_widgets.h"
#include "account/ui/emergency_access_screen.h"
#include "account/ui/emergency_invite_dialog.h"

#include "core/crypto.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"
#include "platform/codecs.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Checks how trusted contacts are managed: which buttons and chips a grant's status brings, the
// invitation dialog with its one-time token, and the confirmation of a contact's public key.
// Grants are seeded in w->account, openPage fills the shared page pointer, and row, rows and
// actions read the widgets present at that moment, since a finished request may replace them.
// Clicks are followed through to the request sent and to the status the fake server then holds.
// The confirmation test starts with a locked vault and unlocks it halfway. A separate theme test
// builds action buttons on a bare widget, without page or server.
class EmergencyScreenTest : public AccountScreenTest {
protected:
    QWidget* page = nullptr;

    void openPage() {
        page = open(EmergencyAccessRoute{});
        // Waits for the loading mark to go, not for rows, so the same helper serves a filled list,
        // an empty one and a failed load.
        ASSERT_TRUE(eventually([&] { return !seen(find<QWidget>(page, "emergencyLoading")); }));
    }
    std::vector<EmergencyContactRow*> rows() const {
        std::vector<EmergencyContactRow*> out;
        for (auto* r : page->findChildren<EmergencyContactRow*>()) {
            if (r->parent() != nullptr) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Looks the row up by grant id among the present rows and returns null when there is none. Ask
    // again after a request has finished instead of keeping the pointer.
    EmergencyContactRow* row(const QString& id) const {
        for (auto* r : rows()) {
            if (r->grant().id == id) {
                return r;
            }
        }
        return nullptr;
    }
    // Lists button names in child order, shown or hidden, so an extra, a missing or a reordered
    // button fails the comparison.
    static QStringList actions(QWidget* row) {
        QStringList names;
        for (auto* b : row->findChildren<QPushButton*>()) {
            names << b->objectName();
        }
        return names;
    }
    // A grant with neither a public key nor a recovery time; tests add those where they need them.
    // The status number decides the row's buttons: 1 with a key can be confirmed, which leads to
    // 2, and 3 can be approved, which leads to 4, or rejected, which leads to 2.
    static nlohmann::json grant(const std::string& id, int status, const std::string& name = "Ada") {
        return {{"Id", id},        {"GranteeName", name}, {"GranteeEmail", name + "@example.com"},
                {"AccessType", 0}, {"WaitTimeDays", 7},   {"Status", status}};
    }
    // Returns what openDialog finds, which may be null, so callers assert on it before they touch
    // the form.
    EmergencyInviteDialog* openInvite() {
        QTest::mouseClick(find<QPushButton>(page, "addTrustedContactButton"), Qt::LeftButton);
        return openDialog<EmergencyInviteDialog>();
    }
};

} // namespace

TEST_F(EmergencyScreenTest, RowsShowTheGrantAndTheActionsItsStatusAllows) {
    // Taken from the fake clock, so the recovery times below are offsets from the time the test
    // world runs on, not from the machine's.
    const DateTime now = w->world->clock->now();
    nlohmann::json recovering = grant("r", 3, "Bob");
    recovering["AccessType"] = 1;
    // 36 hours ahead is one and a half days, and the chip must round that up to "2 days". The LL
    // suffix is needed because 129,600,000,000 microseconds do not fit in 32 bits.
    recovering["RecoveryValidAt"] =
        now.addMicros(36LL * 3600 * 1000 * 1000).toUtc().toIso8601().toStdString();
    nlohmann::json past = grant("p", 3, "Cy");
    // 12 hours in the past must read as 0 days left and not as a negative count.
    past["RecoveryValidAt"] = now.addMicros(-12LL * 3600 * 1000 * 1000).toUtc().toIso8601().toStdString();
    nlohmann::json keyed = grant("k", 1, "Dee");
    // A short text is enough here: the row offers its confirm button because a key is present, and
    // this test does not press it.
    keyed["GranteePublicKey"] = "MIIB";
    w->account->addGrant(grant("i", 0));
    w->account->addGrant(grant("a", 1, "Eve"));
    w->account->addGrant(keyed);
    w->account->addGrant(grant("c", 2, "Fay"));
    w->account->addGrant(recovering);
    w->account->addGrant(past);
    w->account->addGrant(grant("g", 4, "Gus"));
    openPage();
    ASSERT_EQ(rows().size(), 7);
    EXPECT_EQ(find<AppBar>(page, "appBar")->title(), "Digital legacy");

    EXPECT_EQ(actions(row("a")), QStringList{"removeGrantButton"}) << "accepted without a key";
    EXPECT_EQ(actions(row("k")), (QStringList{"confirmGranteeButton", "removeGrantButton"}));
    EXPECT_EQ(actions(row("c")), QStringList{"removeGrantButton"});
    EXPECT_EQ(actions(row("g")), QStringList{"removeGrantButton"});
    EXPECT_EQ(actions(row("r")),
              (QStringList{"approveRecoveryButton", "rejectRecoveryButton", "removeGrantButton"}));

    const auto chipText = [](QWidget* r, const char* name) {
        auto* c = r->findChild<InfoChip*>(QString::fromLatin1(name));
        // A missing chip reads as an empty string. That is how the grant "c", which has no
        // recovery time, is checked for having no days-left chip.
        return c ? c->label() : QString();
    };
    EXPECT_EQ(chipText(row("r"), "grantTypeChip"), "Full takeover");
    EXPECT_EQ(chipText(row("i"), "grantTypeChip"), "Read-only");
    EXPECT_EQ(chipText(row("i"), "grantWaitChip"), "7 days");
    EXPECT_EQ(chipText(row("r"), "grantDaysLeftChip"), "2 days until approval");
    EXPECT_EQ(chipText(row("p"), "grantDaysLeftChip"), "0 days until approval");
    EXPECT_EQ(chipText(row("c"), "grantDaysLeftChip"), "");

    const auto status = [](QWidget* r) { return r->findChild<StatusChip*>("emergencyStatusChip"); };
    EXPECT_EQ(status(row("r"))->text(), "Recovery in progress");
    EXPECT_EQ(status(row("i"))->chipColor(), QColor(0x60, 0x7D, 0x8B));
    EXPECT_EQ(status(row("g"))->chipColor(), currentScheme().error);
    // currentScheme() gives other colours after the switch, so the same expression now demands the
    // dark error colour from a chip that was built under the light theme.
    applyTheme(Brightness::dark);
    EXPECT_EQ(status(row("g"))->chipColor(), currentScheme().error) << "follows the theme";
    // This status has a fixed colour of its own, which must come through the theme switch
    // unchanged.
    EXPECT_EQ(status(row("c"))->chipColor(), QColor(0x4C, 0xAF, 0x50));
    applyTheme(Brightness::light);
    screenshots(page, "emergency_access");

    // Approve and reject need no dialog; remove asks first.
    QTest::mouseClick(row("r")->findChild<QPushButton*>("approveRecoveryButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return snack() == "Done."; }));
    EXPECT_EQ(w->account->grant("r")["Status"], 4);
    // The approval may have started a reload, so the next row is waited for before it is clicked.
    ASSERT_TRUE(eventually([&] { return row("p") != nullptr; }));
    QTest::mouseClick(row("p")->findChild<QPushButton*>("rejectRecoveryButton"), Qt::LeftButton);
    // Read from the server and not from the message bar, where the "Done." of the approval may
    // still be showing. A rejection takes the status from 3 back to 2.
    ASSERT_TRUE(eventually([&] { return w->account->grant("p")["Status"] == 2; }));
    ASSERT_TRUE(eventually([&] { return row("i") != nullptr; }));
    QTest::mouseClick(row("i")->findChild<QPushButton*>("removeGrantButton"), Qt::LeftButton);
    QString message;
    ASSERT_TRUE(answerDialog(false, &message));
    EXPECT_EQ(message, "Ada will no longer be able to request access to your vault.");
    EXPECT_TRUE(w->account->hasGrant("i"));
    // The list may still be taking the answers to the approval and the rejection: the row is
    // built anew once they are in.
    ASSERT_TRUE(eventually([&] { return row("i") != nullptr; }));
    QTest::mouseClick(row("i")->findChild<QPushButton*>("removeGrantButton"), Qt::LeftButton);
    ASSERT_TRUE(answerDialog(true));
    // Seven rows were seeded and one is removed, so six remain. Both the server and the page have
    // to agree before the test ends.
    ASSERT_TRUE(eventually([&] { return !w->account->hasGrant("i") && rows().size() == 6; }));
}

// An action button's icon keeps the colour of its look in the theme shown, also when the theme
// changed while the button was disabled (as a row's buttons are while their request runs).
TEST(AccountActionButton, KeepsTheIconOfItsLookThroughASwitchWhileDisabled) {
    // The buttons must be built under the light theme and switched afterwards; if they were built
    // under the dark one, an icon whose colour was fixed at creation would pass.
    applyTheme(Brightness::light);
    QWidget host;
    struct Case {
        QPushButton* button;
        IconGlyph glyph;
        // A pointer to a member of ColorScheme names the colour's role, not a colour. The expected
        // value can thus be read from the dark scheme at the time of the check.
        QColor ColorScheme::*color;
    };
    const Case cases[] = {
        {makeActionButton(&host, "a", ButtonLook::filled, icons::check, true), icons::check,
         &ColorScheme::onPrimary},
        {makeActionButton(&host, "b", ButtonLook::outlinedError, icons::deleteOutline, true),
         icons::deleteOutline, &ColorScheme::error},
        {makeActionButton(&host, "c", ButtonLook::text, icons::lock), icons::lock, &ColorScheme::primary},
    };
    for (const Case& c : cases) {
        // All buttons are disabled before the switch and enabled after it, so each one meets the
        // theme change in its disabled state.
        c.button->setEnabled(false);
    }
    applyTheme(Brightness::dark);
    for (const Case& c : cases) {
        c.button->setEnabled(true);
        SCOPED_TRACE(c.button->objectName().toStdString());
        const QColor expected = appColorScheme(Brightness::dark).*c.color;
        // QIcon has no equality operator, so both icons are drawn at 18 pixels and compared as
        // images.
        EXPECT_TRUE(c.button->icon().pixmap(18, 18).toImage() ==
                    glyphIcon(c.glyph, expected, 18).pixmap(18, 18).toImage());
    }
    applyTheme(Brightness::light);
}

TEST_F(EmergencyScreenTest, TheInvitationChecksItsFieldsAndShowsTheTokenOnce) {
    openPage();
    EXPECT_TRUE(seen(find<QWidget>(page, "emergencyEmpty")));
    EXPECT_EQ(find<QLabel>(page, "emergencyEmptyText")->text(), "No trusted contacts configured");

    // Cancelling shows no sheet.
    EmergencyInviteDialog* form = openInvite();
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(find<QPushButton>(form, "inviteCancel"), Qt::LeftButton);
    // Lets pending events run first; otherwise a sheet that opened a moment later would be missed.
    settle();
    EXPECT_EQ(openDialog<InviteTokenSheet>(), nullptr);

    // A new dialog, so its fields are looked up from this pointer and not from the cancelled one.
    form = openInvite();
    ASSERT_NE(form, nullptr);
    auto* name = find<QLineEdit>(form, "inviteName");
    auto* email = find<QLineEdit>(form, "inviteEmail");
    auto* submit = find<QPushButton>(form, "inviteSubmit");
    const auto errors = [&] {
        return QStringList{find<QLabel>(form, "inviteNameError")->text(),
                           find<QLabel>(form, "inviteEmailError")->text()};
    };
    // Blanks count as empty, and one submit must mark both fields at once, not just the first.
    QTest::keyClicks(name, "   ");
    QTest::keyClicks(email, "   ");
    QTest::mouseClick(submit, Qt::LeftButton);
    EXPECT_EQ(errors(), (QStringList{"Required field", "Required field"}));
    // keyClicks adds to what the field holds, so the blanks are cleared before the next text is
    // typed.
    email->setText("");
    QTest::keyClicks(email, "ada.example.com");
    QTest::mouseClick(submit, Qt::LeftButton);
    EXPECT_EQ(errors().at(1), "Invalid email");
    // Neither of the two rejected submits may have reached the server. This also makes the first
    // request found below the one from the valid form.
    EXPECT_TRUE(w->requestsTo("POST", "/api/emergency-access").empty());

    auto* days = find<QComboBox>(form, "inviteWaitDays");
    QStringList offered;
    for (int i = 0; i < days->count(); ++i) {
        offered << days->itemText(i);
    }
    EXPECT_EQ(offered, (QStringList{"1 day", "2 days", "3 days", "7 days", "14 days", "30 days", "60 days",
                                    "90 days"}));
    EXPECT_EQ(days->currentText(), "7 days");
    // Index 4 is "14 days", and the request further down must carry the number 14, not the index.
    days->setCurrentIndex(4);
    QTest::mouseClick(find<QPushButton>(form, "inviteTypeTakeover"), Qt::LeftButton);
    name->setText("");
    // The blanks around the name and the address are typed on purpose: the request has to carry
    // both without them.
    QTest::keyClicks(name, "  Ada Lovelace ");
    email->setText("");
    QTest::keyClicks(email, "  ada@example.com  ");
    screenshots(form, "emergency_invite");
    QTest::mouseClick(submit, Qt::LeftButton);

    auto* sheet = openDialog<InviteTokenSheet>();
    ASSERT_NE(sheet, nullptr);
    // The whole body is compared, so an extra field fails too. The type travels as the word
    // "Takeover", while the seeded grants hold it as a number.
    EXPECT_EQ(w->requestsTo("POST", "/api/emergency-access").at(0).json(),
              (nlohmann::json{{"GranteeName", "Ada Lovelace"},
                              {"GranteeEmail", "ada@example.com"},
                              {"AccessType", "Takeover"},
                              {"WaitTimeDays", 14}}));
    EXPECT_EQ(find<QLabel>(sheet, "inviteToken")->text(), "invite-1");
    ASSERT_TRUE(eventually([&] { return rows().size() == 1; })) << "the list was reloaded";
    screenshots(sheet, "emergency_token");

    // The token leaves the clipboard 30 s after the copy.
    QTest::mouseClick(find<QPushButton>(sheet, "copyTokenButton"), Qt::LeftButton);
    // The copy must have arrived before the clock is moved, since the 30 s count from it.
    ASSERT_TRUE(eventually([&] { return clipboard->current == "invite-1"; }));
    EXPECT_TRUE(clipboard->sensitive);
    ASSERT_TRUE(eventually([&] { return snack() == "Token copied to clipboard"; }));
    // 29,000 ms and then 1,000 ms more: the token is still there one second before the limit and
    // gone once the full 30,000 ms have passed.
    w->world->clock->advance(29000);
    EXPECT_EQ(clipboard->current, "invite-1");
    w->world->clock->advance(1000);
    ASSERT_TRUE(eventually([&] { return clipboard->current.isEmpty(); }));
    QTest::mouseClick(find<QPushButton>(sheet, "closeTokenButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(openDialog<InviteTokenSheet>(), nullptr);
}

TEST_F(EmergencyScreenTest, AFailedInvitationKeepsTheFormAndItsInput) {
    openPage();
    // Set before the form is sent, so the valid input below meets a server error and not a field
    // error.
    w->account->answer("POST", "/api/emergency-access", FakeReply::json(500, {{"message", "down"}}));
    EmergencyInviteDialog* form = openInvite();
    ASSERT_NE(form, nullptr);
    QTest::keyClicks(find<QLineEdit>(form, "inviteName"), "Ada");
    QTest::keyClicks(find<QLineEdit>(form, "inviteEmail"), "ada@example.com");
    QTest::mouseClick(find<QPushButton>(form, "inviteSubmit"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return snackBars->isShowing(); }));
    EXPECT_EQ(snack(), "Error: The server could not complete the request (HTTP 500).");
    // After a failure the form stays open with both buttons usable and the text in place, so the
    // user can send it again without retyping.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(find<QPushButton>(form, "inviteSubmit")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(form, "inviteCancel")->isEnabled());
    EXPECT_EQ(find<QLineEdit>(form, "inviteEmail")->text(), "ada@example.com");
}

TEST_F(EmergencyScreenTest, ConfirmingShowsTheKeyFingerprintBeforeTheKeyIsWrapped) {
    // The directory and the private key in it are deleted when the test ends.
    QTemporaryDir keys;
    const QString pem = keys.filePath("contact.pem");
    // The key is generated anew in each run, so the expected fingerprint has to be computed
    // further down and cannot be a constant.
    ASSERT_EQ(
        runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", pem})
            .exitCode,
        0);
    // The public half in DER form. The grant carries exactly these bytes in base64, and the digest
    // below is taken over the same bytes, so both sides start from one input.
    const QByteArray der = runTool("openssl", {"pkey", "-in", pem, "-pubout", "-outform", "DER"}).out;
    nlohmann::json keyed = grant("k", 1, "Dee");
    keyed["GranteePublicKey"] = codec::base64Encode(der).toStdString();
    w->account->addGrant(keyed);
    openPage();
    ASSERT_TRUE(eventually([&] { return row("k") != nullptr; }))
        << find<QLabel>(page, "emergencyError")->text().toStdString();

    // Locked: the error names it, and nothing is shown or sent.
    QTest::mouseClick(row("k")->findChild<QPushButton*>("confirmGranteeButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return snackBars->isShowing(); }));
    EXPECT_EQ(snack(), "Error: Vault locked: the trusted contact cannot be confirmed.");
    // The same failure is repeated in Italian to show that the message follows the language set at
    // the time of the click.
    language.set("it");
    QTest::mouseClick(row("k")->findChild<QPushButton*>("confirmGranteeButton"), Qt::LeftButton);
    EXPECT_TRUE(snack().contains("Vault non sbloccato: impossibile confermare il fiduciario."))
        << snack().toStdString();
    language.set("en");
    EXPECT_EQ(openDialog<ConfirmDialog>(), nullptr);

    UnlockedVault vault;
    auto crypto = w->c().read(CryptoProvider);
    // The master key has to be set first: the user key handed over next is encrypted under the
    // "enc" and "mac" keys derived from it.
    crypto->setMasterKey(vault.masterKey);
    crypto->unlockUserKey(
        encryptToEncString(vault.userKey.span(), hkdfExpand(vault.masterKey.span(), "enc") +
                                                     hkdfExpand(vault.masterKey.span(), "mac")));
    QTest::mouseClick(row("k")->findChild<QPushButton*>("confirmGranteeButton"), Qt::LeftButton);
    QString message;
    // openssl's digest of the DER bytes, in the pairs the dialog shows.
    const QString hex =
        QString::fromLatin1(runTool("openssl", {"dgst", "-sha256", "-r"}, der).out.split(' ').at(0))
            .toUpper();
    QStringList pairs;
    // Cuts the digest into pairs: a SHA-256 value has 64 hex digits and gives 32 pairs, so
    // "AB12..." becomes "AB:12:...".
    for (int i = 0; i < hex.size(); i += 2) {
        pairs << hex.mid(i, 2);
    }
    const QString expected = pairs.join(':');
    // Fetched here for the screenshot; answerDialog then reads and answers the open dialog.
    auto* dialog = openDialog<ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    screenshots(dialog, "emergency_fingerprint");
    ASSERT_TRUE(answerDialog(false, &message));
    EXPECT_TRUE(message.contains(expected)) << message.toStdString() << " / " << expected.toStdString();
    EXPECT_TRUE(message.contains("Dee"));
    // Saying no after seeing the fingerprint must leave the contact unconfirmed, with no request
    // sent.
    EXPECT_TRUE(w->requestsTo("POST", "/api/emergency-access/k/confirm").empty());

    QTest::mouseClick(row("k")->findChild<QPushButton*>("confirmGranteeButton"), Qt::LeftButton);
    ASSERT_TRUE(answerDialog(true));
    ASSERT_TRUE(eventually([&] { return w->account->grant("k")["Status"] == 2; }));
    // The server's status changes before the page has taken the answer, so the row is waited for
    // separately. Its confirm button has to be gone.
    ASSERT_TRUE(
        eventually([&] { return row("k") && actions(row("k")) == QStringList{"removeGrantButton"}; }));
}

TEST_F(EmergencyScreenTest, AFailedLoadShowsItsErrorAndTheInvitationStillOpens) {
    // Removed before the page opens, so the very first load fails and there is no earlier list to
    // fall back on.
    w->store().values.remove("access_token");
    openPage();
    EXPECT_TRUE(seen(find<QLabel>(page, "emergencyError")));
    EXPECT_EQ(find<QLabel>(page, "emergencyError")->text(), "Error: You are not signed in. Sign in again.");
    EmergencyInviteDialog* form = openInvite();
    ASSERT_NE(form, nullptr);
    // Closes the dialog so that it is not still open when the fixture is torn down.
    form->reject();
}
