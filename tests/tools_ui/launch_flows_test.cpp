#include "tools/ui/launch_flows.h"

#include "kit/snack_bar_host.h"
#include "kit/widgets/confirm_dialog.h"
#include "tools/autofill_service.h"
#include "tools/system_opener.h"

#include "platform/manual_clock.h"
#include "tests/tools/launch_test_support.h"
#include "tests/tools_ui/tools_ui_fixture.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>

namespace kelvory::test {
namespace {

// The flows over a main window with its navigator and snack bar, the system opener and the
// native side of the channel recorded, one manual clock behind the 2 s wait and the
// clipboard's 30 s clear.
struct LaunchWorld {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<MethodChannels> channels = std::make_shared<MethodChannels>();
    ScriptedNativeSide native;
    // overrides() runs inside this initialiser and reads clipboard, clock, opener and channels, so
    // those members have to stay declared above the container. Moving one below would hand the
    // providers a pointer that is not yet constructed.
    ProviderContainer container{overrides()};
    QMainWindow window;
    Navigator* navigator = new Navigator;
    QWidget* page = new QWidget;
    // Stays null until the constructor body, because the host is built on the navigator once that
    // is in place in the window.
    SnackBarHost* snacks = nullptr;

    LaunchWorld() {
        // The scripted side is attached to the channels before any flow can run, so the first call
        // already finds its reply.
        native.serve(*channels);
        navigator->push(page);
        window.setCentralWidget(navigator);
        snacks = new SnackBarHost(navigator, *clock);
        window.resize(800, 700);
        window.show();
    }
    // Dialogs a test left open are closed while the container, clock and window still exist; the
    // body of a destructor runs before its members go. Settling afterwards gives the flows behind
    // those dialogs a chance to end.
    ~LaunchWorld() {
        navigator->closeDialogs();
        settle();
    }
    std::vector<ProviderOverride> overrides() {
        std::vector<ProviderOverride> o = manualClockOverrides(clock);
        o.push_back(ProviderOverride::withValue<Clipboard>(platformClipboardProvider, clipboard));
        o.push_back(ProviderOverride::withValue<SystemOpener>(systemOpenerProvider, opener));
        o.push_back(ProviderOverride::withValue(methodChannelsProvider, channels));
        return o;
    }

    // Settles first so that a dialog just opened or closed is seen in its final state. Hidden
    // dialogs are passed over, as a closed one can remain a child of the window for a while. Null
    // therefore means "not on screen", which the tests compare against directly.
    QDialog* dialog(const char* name) const {
        settle();
        for (QDialog* d : window.findChildren<QDialog*>(QString::fromLatin1(name))) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }
    // An empty string stands for no snack bar showing, so comparing with QString() asserts
    // silence.
    QString snack() const { return snacks->isShowing() ? snacks->text() : QString(); }
    // Filters by method name because the same record also holds other calls, such as
    // requestPermission.
    QList<MethodCall> fills() const {
        QList<MethodCall> out;
        for (const MethodCall& c : native.calls) {
            if (c.method == "fillCredentials") {
                out << c;
            }
        }
        return out;
    }
};

// Keeps an absent value (nullopt) apart from an empty one: the first travels to the native side as
// null, the second is what the manual dialog gets when it leaves out a row.
ItemLogin loginOf(std::optional<QString> username, std::optional<QString> password) {
    ItemLogin login;
    login.username = std::move(username);
    login.password = std::move(password);
    return login;
}

VaultItem itemWith(ItemLogin login) {
    VaultItem item;
    item.id = QStringLiteral("item-1");
    item.type = CipherType::login;
    item.name = QStringLiteral("Server");
    item.login = std::move(login);
    return item;
}

TEST(LaunchFlows, ARemoteDesktopLaunchFillsTwoSecondsLaterAndAWebLaunchNever) {
    LaunchWorld w;
    w.opener->registered << "anydesk";
    {
        // The leading blank is deliberate: the recorded launch below has none, so the flow trims
        // the link. It also finishes without the clock being moved.
        Started web(openUriAndAutofill(w.page, w.container, " https://example.com", loginOf("me", "pw")));
        WAIT_FOR(web.done());
    }
    // 5000 ms is well past the 2 s wait, so a fill wrongly scheduled for a web link would have
    // shown up by now.
    w.clock->advance(5000);
    settle();
    EXPECT_EQ(w.opener->launched, QStringList({"https://example.com"}));
    EXPECT_TRUE(w.fills().isEmpty());

    // A password without a user name still fills, the user name travelling as null.
    Started remote(
        openUriAndAutofill(w.page, w.container, "anydesk://123456789", loginOf(std::nullopt, "pw")));
    // The count is 2 because the web launch above is still in the list. The clock may move only
    // after this, when the wait for the fill is due to begin.
    WAIT_FOR(w.opener->launched.size() == 2);
    // One millisecond short of the wait, then the last one: 1999 + 1 = 2000. Checking both sides
    // pins the delay exactly.
    w.clock->advance(1999);
    settle();
    EXPECT_TRUE(w.fills().isEmpty());
    w.clock->advance(1);
    WAIT_FOR(remote.done());
    ASSERT_EQ(w.fills().size(), 1);
    const QVariantMap sent = w.fills()[0].arguments.toMap();
    EXPECT_TRUE(sent.value("username").isNull());
    EXPECT_EQ(sent.value("password").toString(), "pw");
    EXPECT_EQ(w.snack(), "Credentials filled");
}

// No scheme is registered with the opener in any of these cases, so anydesk counts as not
// installed, while sftp and the link without a scheme get the general message. The web link needs
// no registration and fails only through the scripted exception, whose text ends up in the
// message.
TEST(LaunchFlows, EveryLaunchOutcomeHasItsMessage) {
    struct Case {
        QString url;
        std::optional<QString> launchThrows;
        QString message;
    };
    const QList<Case> cases = {
        {"anydesk://1", std::nullopt, "Application not installed"},
        {"sftp://host", std::nullopt, "Could not open the link."},
        {"example.com", std::nullopt, "Could not open the link."},
        {"https://example.com", QStringLiteral("no browser"), "Could not launch: no browser"},
    };
    for (const Case& c : cases) {
        // A new world for each case, so a message from the previous one cannot satisfy the check.
        LaunchWorld w;
        w.opener->launchThrows = c.launchThrows;
        // The clock never moves here, so a failed launch has to end the flow without entering the
        // 2 s wait.
        await(openUriAndAutofill(w.page, w.container, c.url, loginOf("me", "pw")));
        EXPECT_EQ(w.snack(), c.message) << c.url.toStdString();
        EXPECT_TRUE(w.fills().isEmpty());
    }
}

TEST(LaunchFlows, AfterALaunchOnlySuccessAndAMissingPermissionAreShown) {
    for (const char* code : {"NO_FIELDS", "NO_TARGET", "AX_FAILED"}) {
        LaunchWorld w;
        w.opener->registered << "teamviewer";
        w.native.fillReply = MethodReply::error(code, QString());
        Started flow(openUriAndAutofill(w.page, w.container, "teamviewer://1", loginOf("me", "pw")));
        WAIT_FOR(!w.opener->launched.isEmpty());
        w.clock->advance(2000);
        WAIT_FOR(flow.done());
        // Exactly one fill proves the native side was asked and answered with the error; without
        // this check the silence below could just mean that nothing was tried.
        EXPECT_EQ(w.fills().size(), 1) << code;
        EXPECT_EQ(w.snack(), QString()) << code;
        EXPECT_EQ(w.dialog("manualAutofillDialog"), nullptr) << code;
    }

    LaunchWorld w;
    w.opener->registered << "teamviewer";
    w.native.fillReply = MethodReply::error("NO_PERMISSION", QString());
    Started flow(openUriAndAutofill(w.page, w.container, "teamviewer://1", loginOf("me", "pw")));
    WAIT_FOR(!w.opener->launched.isEmpty());
    w.clock->advance(2000);
    WAIT_FOR(w.dialog("autofillPermissionDialog") != nullptr);
    // The launch variant's "Use copy instead" only closes.
    click(w.dialog("autofillPermissionDialog")->findChild<QPushButton*>("useCopyInsteadButton"));
    WAIT_FOR(flow.done());
    EXPECT_EQ(w.dialog("manualAutofillDialog"), nullptr);
}

TEST(LaunchFlows, ALinkOfAnUnknownSchemeOpensOnlyOnceTheUserAgreed) {
    LaunchWorld w;
    w.opener->registered << "custom-app";
    // Refusing comes first and both rounds share one world, so the empty launch list checked in
    // the second round also proves that the refusal launched nothing. In the end the list holds a
    // single link.
    for (const bool agree : {false, true}) {
        Started flow(openUriAndAutofill(w.page, w.container, "custom-app:open?id=7", std::nullopt));
        WAIT_FOR(w.dialog("openUnknownLinkDialog") != nullptr);
        EXPECT_TRUE(w.opener->launched.isEmpty());
        auto* confirm = qobject_cast<ConfirmDialog*>(w.dialog("openUnknownLinkDialog"));
        click(agree ? confirm->confirmButton() : confirm->cancelButton());
        WAIT_FOR(flow.done());
    }
    EXPECT_EQ(w.opener->launched, QStringList({"custom-app:open?id=7"}));
}

TEST(LaunchFlows, AKnownSchemeWhoseUserReadsAsAnOptionAsksFirstAndSaysWhy) {
    LaunchWorld w;
    w.opener->registered << "ssh";
    // %3D is an encoded "=", so the user part reads -oProxyCommand=x. Its leading dash is what
    // makes it look like a command-line option, although ssh is a registered and known scheme.
    const QString uri = QStringLiteral("ssh://-oProxyCommand%3Dx@host.example:22");
    for (const bool agree : {false, true}) {
        Started flow(openUriAndAutofill(w.page, w.container, uri, std::nullopt));
        WAIT_FOR(w.dialog("openUnknownLinkDialog") != nullptr);
        EXPECT_TRUE(w.opener->launched.isEmpty());
        auto* confirm = qobject_cast<ConfirmDialog*>(w.dialog("openUnknownLinkDialog"));
        const QString message = confirm->findChild<QLabel*>("confirmDialogMessage")->text();
        const auto l = AppLocalizations::of(w.page);
        EXPECT_TRUE(message.contains(l->openOptionLikeLinkMessage())) << message.toStdString();
        // The dialog is shared with unknown schemes, so its text must give the option-like user as
        // the reason and not claim that ssh is unknown.
        EXPECT_FALSE(message.contains(l->openUnknownLinkMessage("ssh"))) << "ssh itself is known";
        click(agree ? confirm->confirmButton() : confirm->cancelButton());
        WAIT_FOR(flow.done());
    }
    EXPECT_EQ(w.opener->launched, QStringList({uri}));
}

TEST(AutofillItem, EachFillOutcomeHasItsAnswer) {
    const QList<std::pair<MethodReply, QString>> cases = {
        {MethodReply::success(), "Credentials filled"},
        {MethodReply::error("NO_FIELDS", {}), "Switch to your app first, then come back to fill"},
        {MethodReply::error("NO_TARGET", {}), "Auto-fill failed — use copy instead"},
        {MethodReply::error("FILL_FAILED", {}), "Auto-fill failed — use copy instead"},
    };
    for (const auto& [reply, message] : cases) {
        LaunchWorld w;
        w.native.fillReply = reply;
        await(autofillItem(w.page, w.container, itemWith(loginOf("me", "pw"))));
        EXPECT_EQ(w.snack(), message);
        // The manual dialog and the "Auto-fill failed" message go together: NO_TARGET and
        // FILL_FAILED bring both, success and NO_FIELDS only their own message.
        EXPECT_EQ(w.dialog("manualAutofillDialog") != nullptr, message.startsWith("Auto-fill failed"))
            << message.toStdString();
    }
}

TEST(AutofillItem, TheManualDialogCopiesAValueAndClosesAndTheClipboardClearsItself) {
    LaunchWorld w;
    w.native.fillReply = MethodReply::error("NO_TARGET", {});
    await(autofillItem(w.page, w.container, itemWith(loginOf("", "s3cret"))));
    QDialog* dialog = w.dialog("manualAutofillDialog");
    ASSERT_NE(dialog, nullptr);
    // An empty user name has no row; the password row starts masked and reveals without asking.
    EXPECT_EQ(dialog->findChild<ManualAutofillField*>("manualUsernameField"), nullptr);
    auto* password = dialog->findChild<ManualAutofillField*>("manualPasswordField");
    ASSERT_NE(password, nullptr);
    // The mask is twelve bullets while the password has six characters, so its width does not give
    // the length away.
    EXPECT_EQ(password->shownText(), QString(12, QChar(0x2022)));
    click(password->revealButton());
    EXPECT_EQ(password->shownText(), "s3cret");

    click(password->copyButton());
    WAIT_FOR(w.dialog("manualAutofillDialog") == nullptr);
    EXPECT_EQ(w.clipboard->current, "s3cret");
    EXPECT_TRUE(w.clipboard->sensitive);
    // The value was still there just before, so it is the 30 s passing on the manual clock that
    // empties the clipboard.
    w.clock->advance(30000);
    WAIT_FOR(w.clipboard->current.isEmpty());
}

// Unlike after a launch, "use copy" here goes on to the manual dialog. The settings button asks
// the native side for the permission instead, and each choice must leave the other's effect out.
TEST(AutofillItem, ThePermissionDialogLeadsToTheManualDialogOrTheSystemsSettings) {
    for (const bool useCopy : {true, false}) {
        LaunchWorld w;
        w.native.fillReply = MethodReply::error("NO_PERMISSION", {});
        Started flow(autofillItem(w.page, w.container, itemWith(loginOf("me", "pw"))));
        WAIT_FOR(w.dialog("autofillPermissionDialog") != nullptr);
        click(w.dialog("autofillPermissionDialog")
                  ->findChild<QPushButton*>(useCopy ? "useCopyInsteadButton" : "openSettingsButton"));
        WAIT_FOR(flow.done());
        EXPECT_EQ(w.dialog("manualAutofillDialog") != nullptr, useCopy);
        EXPECT_EQ(w.native.methods().contains("requestPermission"), !useCopy);
    }
}

} // namespace
} // namespace kelvory::test
