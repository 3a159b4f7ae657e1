// The server-mode entry screens against the fake vault server and the real session: login,
// the second step and the lock screen.
#include "shell/entry/lock_screen.h"
#include "shell/entry/login_screen.h"
#include "shell/entry/master_password_dialog.h"
#include "shell/entry/two_factor_screen.h"

#include "entry_fixture.h"

#include "core/crypto.h"
#include "core/db_crypto_init.h"
#include "kit/widgets/secret_widgets.h"
#include "platform/app_paths.h"
#include "platform/crypto/secure_random.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/reprompt_controller.h"
#include "tests/support/fake_fprintd.h"
#include "tests/support/held_pool.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// The password has blanks at both ends: it opens the account only when sent exactly as typed.
struct EntrySession : PeerAccountSuite<EntrySession> {
    static constexpr const char* kEmail = "alice@example.com";
    static constexpr const char* kPassword = " Tr0ub4dor&3 ";

    // The tests compare English texts, so the language is part of the fixture.
    AppLanguage language;
    // Declared before the window, which is built on the account's container and therefore has to
    // go first.
    std::unique_ptr<AccountWorld> account;
    std::unique_ptr<EntryWindow> w;

    QTemporaryDir dir;

    // The program's data and temporary directories are moved into a directory of this test, so
    // nothing is read from or written to the user's own.
    void SetUp() override {
        language.set("en");
        app_paths::setRootsForTesting(dir.filePath("data"), dir.filePath("tmp"));
    }
    // The window goes before the account it uses, and both go before the directories are set back,
    // so that nothing still alive can write to the real ones.
    void TearDown() override {
        w.reset();
        account.reset();
        app_paths::setRootsForTesting({}, {});
    }
    // Builds a fresh world around the suite's shared account, with a server of its own and a new
    // random database key of 32 bytes. It may be called again within a test, which drops the
    // earlier window and account, so pointers to screens from before are dead afterwards.
    // twoFactor lists the numbers of the second-step methods the server asks for, in its order; an
    // empty list means the password is enough.
    void start(std::vector<int> twoFactor = {}) {
        w.reset();
        account.reset();
        account = std::make_unique<AccountWorld>(
            *s_account, nullptr, std::move(twoFactor),
            std::vector<ProviderOverride>{ProviderOverride::withValue(
                DbCryptoProvider, std::make_shared<DbCrypto>(crypto::secureRandomKey(32)))});
        // The session's state has to be loaded before a screen is shown, and state() relies on it
        // too.
        await(auth()->ready());
        w = std::make_unique<EntryWindow>(account->c(), *account->world->clock);
    }
    // Looked up at each call, so after another start() it belongs to the new container.
    std::shared_ptr<AuthNotifier> auth() { return account->c().read(AuthStateProvider); }
    std::shared_ptr<LockNotifier> lock() { return account->c().read(LockStateProvider); }
    // Dereferences the loaded state without a check, which holds only after start(). The tests
    // read it afresh each time instead of keeping the reference across a change.
    const AuthState& state() { return *auth()->state(); }
    // Counts the logins that reached the server, each step on its own. It needs the server, so it
    // cannot be used after a test has taken the server away.
    int tokenRequests() {
        return static_cast<int>(account->server->requestsTo("/identity/connect/token").size());
    }

    // Fills in the form and presses nothing; the test decides between button and Enter. The texts
    // go in unchanged, blanks included.
    LoginScreen* login(const QString& email, const QString& password, bool remember = false) {
        auto* screen = w->show<LoginScreen>(LoginRoute{});
        typeInto(screen->emailField()->edit(), email);
        typeInto(screen->passwordField()->edit(), password);
        screen->rememberBox()->setChecked(remember);
        return screen;
    }
};

TEST_F(EntrySession, TheFormOpensWithTheRememberedEmailAndPassword) {
    struct Case {
        const char* what;
        std::optional<QString> email;
        std::optional<QString> password;
    };
    const Case cases[] = {
        {"both remembered", QString("alice@example.com"), QString("secret pw")},
        {"only the e-mail", QString("alice@example.com"), std::nullopt},
        {"nothing stored", std::nullopt, std::nullopt},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both keys are removed first, or a case would inherit what the one before it stored.
        account->store().values.remove("user_email");
        account->store().values.remove("saved_password");
        if (c.email) {
            account->store().values.insert("user_email", *c.email);
        }
        if (c.password) {
            account->store().values.insert("saved_password", *c.password);
        }
        auto* screen = w->show<LoginScreen>(LoginRoute{});
        // The screen reads the store after it has been built, so the event loop must run before
        // the fields are compared.
        spinUntil([&] { return true; });
        settle();
        EXPECT_EQ(screen->emailField()->edit()->text(), c.email.value_or(QString()));
        EXPECT_EQ(screen->passwordField()->edit()->text(), c.password.value_or(QString()));
        EXPECT_FALSE(screen->passwordEdit()->isRevealed());
        // The box follows the password alone: with only the e-mail stored it stays unticked.
        EXPECT_EQ(screen->rememberBox()->isChecked(), c.password.has_value());
        // The page is taken away again, so the next case starts from a newly built form.
        w->navigator->pop();
    }
}

TEST(LoginPrefill, AScreenClosedBeforeTheStoreAnswersIsLeftAlone) {
    AppLanguage language;
    // In the deferred store the reads are still open when the constructor returns. That gap is
    // what this test needs to delete the screen in.
    SessionWorld world({}, /*deferred=*/true);
    world.store->values.insert("user_email", "alice@example.com");
    world.store->values.insert("saved_password", "pw");
    auto* screen = new LoginScreen(world.c());
    delete screen;
    QTest::qWait(50); // the reads end after the screen is gone, and write into nothing
    // A second screen on the same store does get its values, which shows that the reads really do
    // answer and that the first part tested something.
    auto* shown = new LoginScreen(world.c());
    spinUntil([&] { return !shown->emailField()->edit()->text().isEmpty(); });
    EXPECT_EQ(shown->passwordField()->edit()->text(), "pw");
    delete shown;
}

TEST_F(EntrySession, EmptyFieldsAreRefusedUnderTheFieldsAndNothingIsSent) {
    start();
    // An e-mail made only of blanks is treated as empty.
    auto* screen = login("   ", "");
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    EXPECT_EQ(screen->emailField()->error(), "Enter your email");
    EXPECT_EQ(screen->passwordField()->error(), "Enter your password");
    // Not even the request that comes before the token may go out.
    EXPECT_TRUE(account->server->requests().empty());
    EXPECT_TRUE(std::holds_alternative<SignedOutState>(state()));
}

TEST_F(EntrySession, TheEmailIsTrimmedThePasswordSentAsTypedAndRememberedOnRequest) {
    start();
    account->identity->account().issueDelayMs = 300; // a held answer: the busy form is seen
    auto* screen = login("  alice@example.com \t", kPassword, true);
    // Enter in the password field submits the form just as the button does.
    pressEnter(screen->passwordField()->edit());
    EXPECT_TRUE(screen->isBusy());
    EXPECT_EQ(screen->signInButton()->busyText(), "Signing in…");
    EXPECT_FALSE(screen->signInButton()->isEnabled());
    EXPECT_FALSE(screen->rememberBox()->isEnabled());
    // The settings stay within reach while a login runs; the other controls checked here do not.
    EXPECT_TRUE(screen->settingsButton()->isEnabled());
    EXPECT_TRUE(screen->passwordField()->edit()->text().isEmpty())
        << "the field gives the password up at once";

    // Enter while the login runs starts nothing.
    typeInto(screen->passwordField()->edit(), "another try");
    pressEnter(screen->passwordField()->edit());
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return !screen->isBusy(); });
    // One request in all: neither the Enter nor the click during the login has started a second,
    // and the text typed in between was not sent.
    EXPECT_EQ(tokenRequests(), 1);
    ASSERT_TRUE(std::holds_alternative<SignedInState>(state()));
    const auto prelogin = account->server->requestsTo("/identity/accounts/prelogin");
    ASSERT_FALSE(prelogin.empty());
    // The e-mail arrives without the blanks and the tab around it, while the password in the store
    // keeps its blank at both ends.
    EXPECT_EQ(prelogin[0].json()["email"], "alice@example.com");
    EXPECT_EQ(account->store().values.value("saved_password"), QString::fromUtf8(kPassword));
    // A fresh login leaves the vault open; the lock screen is not due until it is locked.
    EXPECT_FALSE(lock()->isLocked());
}

TEST_F(EntrySession, EachFailedLoginShowsItsOwnMessageAndTheEmailStays) {
    struct Case {
        const char* what;
        // Called after start(), because it changes the server, the store or the container of that
        // case's own account.
        std::function<void(AccountWorld&)> arrange;
        const char* message;
    };
    // The first case arranges nothing, since the password typed below is wrong in itself. The
    // others break one thing each: the answer to the token request, the two paths of the request
    // before it, or the address.
    const std::vector<Case> cases{
        {"wrong password", [](AccountWorld&) {}, "Invalid email or password"},
        {"server answers 500",
         [](AccountWorld& a) {
             a.server->route("POST", "/identity/connect/token", FakeReply::json(500, {}));
         },
         "Login failed. Please try again."},
        {"no login path on the server",
         [](AccountWorld& a) {
             // Both paths have to go, as either one left in place could still answer.
             a.server->removeRoute("POST", "/identity/accounts/prelogin");
             a.server->removeRoute("POST", "/api/accounts/prelogin");
         },
         "Invalid server URL. Please check the configured address."},
        {"server gone",
         [](AccountWorld& a) {
             a.store().values.insert("server_internal_url",
                                     QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
             // The configuration was loaded before the address changed. Without invalidating it
             // and waiting for the new one, the login would still go to the running server.
             a.c().invalidate(ServerConfigProvider);
             await(a.c().read(ServerConfigProvider)->ready());
         },
         "No server configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new account for each case, so that routes removed or replaced before do not carry
        // over.
        start();
        c.arrange(*account);
        auto* screen = login(" alice@example.com", "wrong password");
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // The state changes first and the bar follows from it, hence the settle() before the text
        // is read.
        spinUntil([&] { return std::holds_alternative<AuthErrorState>(state()); });
        settle();
        EXPECT_EQ(snackText(*w), QString::fromUtf8(c.message));
        EXPECT_TRUE(w->snackBars->isError());
        // Trimming applies to what is sent and not to the field, so the leading blank is still
        // there.
        EXPECT_EQ(screen->emailField()->edit()->text(), " alice@example.com");
        EXPECT_FALSE(screen->isBusy());
        EXPECT_TRUE(screen->signInButton()->isEnabled());
        // The bar runs on the world's clock, which is moved forward by hand, so the test does not
        // wait for real.
        account->world->clock->advance(kSnackBarMs);
        EXPECT_FALSE(w->snackBars->isShowing()) << "4 s";
        // A second failure shows its message again.
        typeInto(screen->passwordField()->edit(), "still wrong");
        // The first bar is gone by now, so the text read below comes from this second attempt.
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        spinUntil([&] { return std::holds_alternative<AuthErrorState>(state()); });
        settle();
        EXPECT_EQ(snackText(*w), QString::fromUtf8(c.message));
    }
}

TEST_F(EntrySession, TheGearOpensTheSettingsAndComingBackKeepsTheForm) {
    start();
    auto* screen = login("alice@example.com", "typed");
    QTest::mouseClick(screen->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(w->navigator->currentPage()->objectName(), "SettingsScreen");
    w->navigator->pop();
    // The same object and not a new form with copied values, which is why the typed password is
    // still there.
    EXPECT_EQ(w->navigator->currentPage(), screen);
    EXPECT_EQ(screen->passwordField()->edit()->text(), "typed");
}

TEST_F(EntrySession, RevealingThePasswordKeepsItsText) {
    start();
    auto* screen = login("alice@example.com", "typed secret");
    // The action is triggered directly, as a click on the eye in the field would do it.
    screen->passwordEdit()->revealAction()->trigger();
    EXPECT_TRUE(screen->passwordEdit()->isRevealed());
    EXPECT_EQ(screen->passwordField()->edit()->text(), "typed secret");
}

TEST_F(EntrySession, TheSecondStepOffersTheServersMethodsInItsOrder) {
    // The numbers are those the server uses for the methods: 1 is the e-mail and 0 the
    // authenticator. The chips must keep this order and not sort it.
    start({1, 0}); // e-mail, then the authenticator
    auto* screen = login("alice@example.com", kPassword);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<TwoFactorPendingState>(state()); });
    auto* twoStep = w->show<TwoFactorScreen>(TwoFactorRoute{});
    ASSERT_NE(twoStep, nullptr);
    ASSERT_EQ(twoStep->methodChips().size(), 2);
    EXPECT_EQ(twoStep->methodChips()[0]->text(), "Email");
    EXPECT_EQ(twoStep->methodChips()[1]->text(), "Authenticator app");
    // The method the server names first is chosen without a click.
    EXPECT_TRUE(twoStep->methodChips()[0]->isChecked());
    EXPECT_EQ(twoStep->methodRow()->text(), "Enter the code sent to your email address.");

    QLineEdit* code = twoStep->codeField()->edit();
    typeInto(code, "12ab34");
    EXPECT_EQ(code->text(), "1234") << "letters are filtered while typing";
    code->clear();
    code->insert("12 34 56 78"); // a paste
    emit code->textEdited(code->text());
    // The blanks go and the first six of the eight digits stay.
    EXPECT_EQ(code->text(), "123456");
    QTest::mouseClick(twoStep->methodChips()[1], Qt::LeftButton);
    EXPECT_EQ(twoStep->selectedProvider(), TwoFactorProvider::authenticator);
    EXPECT_TRUE(code->text().isEmpty()) << "a new method clears the code";
    EXPECT_EQ(twoStep->methodRow()->text(), "Enter the 6-digit code from your authenticator app.");

    QTest::mouseClick(twoStep->verifyButton(), Qt::LeftButton); // empty: nothing
    // The one request so far is the password step, which the server answered by asking for a code.
    EXPECT_EQ(tokenRequests(), 1);
    typeInto(code, "123456");
    twoStep->rememberBox()->setChecked(true);
    pressEnter(code);
    pressEnter(code); // the session is busy: the second Enter starts nothing
    spinUntil([&] { return std::holds_alternative<SignedInState>(state()); });
    EXPECT_EQ(tokenRequests(), 2);
    const auto second = account->server->requestsTo("/identity/connect/token").back();
    EXPECT_EQ(second.formValue("twoFactorToken"), "123456");
    // The e-mail method was preselected and would have sent 1, so the 0 shows that the clicked
    // chip decides. The 1 for remembering comes from the box.
    EXPECT_EQ(second.formValue("twoFactorProvider"), "0");
    EXPECT_EQ(second.formValue("twoFactorRemember"), "1");
}

// The screens are built straight from a pending state with a single method, so no login has to
// lead there.
TEST_F(EntrySession, EachMethodShowsItsOwnForm) {
    start();
    struct Case {
        TwoFactorProvider method;
        bool form;
        int maxLength;
        const char* placeholder;
    };
    // 32767 is the default limit of a QLineEdit, so for these methods the field itself sets none.
    // A YubiKey code is 44 characters long. WebAuthn has no code form, so its length and
    // placeholder are not compared.
    const Case cases[] = {
        {TwoFactorProvider::authenticator, true, 32767, "000000"},
        {TwoFactorProvider::duo, true, 32767, "000000"},
        {TwoFactorProvider::yubiKey, true, 44, "Insert your YubiKey and touch it to generate the OTP"},
        {TwoFactorProvider::webAuthn, false, 0, ""},
    };
    for (const Case& c : cases) {
        TwoFactorScreen screen(account->c(), TwoFactorPendingState{{c.method}, c.method});
        EXPECT_TRUE(screen.methodChips().isEmpty()) << "one method: no chooser";
        EXPECT_EQ(screen.codeFormShown(), c.form);
        if (c.form) {
            EXPECT_EQ(screen.codeField()->edit()->maxLength(), c.maxLength);
            EXPECT_EQ(screen.codeField()->edit()->placeholderText(), c.placeholder);
        }
    }
    TwoFactorScreen yubi(account->c(),
                         TwoFactorPendingState{{TwoFactorProvider::yubiKey}, TwoFactorProvider::yubiKey});
    // The filter that leaves only digits must not touch this method, whose codes are made of
    // letters.
    typeInto(yubi.codeField()->edit(), "cccjgjgkhcbb");
    EXPECT_EQ(yubi.codeField()->edit()->text(), "cccjgjgkhcbb") << "an OTP keeps its letters";
}

TEST_F(EntrySession, AWrongCodeLeadsBackToTheLoginWithItsMessageAndTheBackArrowCancels) {
    start({0});
    auto* screen = login("alice@example.com", kPassword);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<TwoFactorPendingState>(state()); });
    auto* twoStep = w->show<TwoFactorScreen>(TwoFactorRoute{});
    // The account was started with the authenticator as its only method, so this is a well-formed
    // code that the server will refuse.
    typeInto(twoStep->codeField()->edit(), "000000");
    pressEnter(twoStep->codeField()->edit());
    // The routing shows a new login screen once the session is busy; it reports the failure.
    w->navigator->pop();
    auto* again = w->show<LoginScreen>(LoginRoute{});
    spinUntil([&] { return std::holds_alternative<AuthErrorState>(state()); });
    settle();
    EXPECT_EQ(snackText(*w), "Invalid code. Please try again.");
    EXPECT_FALSE(again->isBusy());

    // The form is filled again because this is a different object from the first login screen.
    typeInto(again->emailField()->edit(), kEmail);
    typeInto(again->passwordField()->edit(), kPassword);
    QTest::mouseClick(again->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<TwoFactorPendingState>(state()); });
    auto* secondTry = w->show<TwoFactorScreen>(TwoFactorRoute{});
    QTest::mouseClick(secondTry->backButton(), Qt::LeftButton);
    // Checked without waiting: the back arrow ends the pending step during the click.
    EXPECT_TRUE(std::holds_alternative<SignedOutState>(state()));
}

TEST_F(EntrySession, TheLockScreenUnlocksWithTheMasterPasswordOnly) {
    start();
    auto* screen = login("alice@example.com", kPassword);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<SignedInState>(state()); });
    lock()->lockVault();
    ASSERT_TRUE(lock()->isLocked());
    // With the server gone, an unlock that works below can only rest on what is stored on this
    // machine.
    account->server.reset(); // offline from here

    auto* lockScreen = w->show<LockScreen>(LockRoute{});
    settle();
    // The login above was made without ticking the box, so no password was kept that a fingerprint
    // could release.
    EXPECT_FALSE(lockScreen->biometricButton()->isVisibleTo(lockScreen))
        << "no remembered password, no biometrics";
    EXPECT_FALSE(lockScreen->autoPrompted());
    QLineEdit* field = lockScreen->passwordField()->edit();
    EXPECT_TRUE(field->hasFocus());
    pressEnter(field); // empty: nothing
    EXPECT_FALSE(lockScreen->isBusy());

    typeInto(field, "not it");
    {
        // The key derivation waits for a worker, so the unlock is still under way: on a busy
        // machine it could otherwise end before the press returned.
        test::HeldPool held;
        // While the pool is held the unlock cannot end, so the checks in this block see it in
        // progress.
        pressEnter(field);
        EXPECT_TRUE(lockScreen->isBusy());
        EXPECT_TRUE(field->text().isEmpty()) << "the unlock has the password; the field does not keep it";
        EXPECT_FALSE(lockScreen->signOutButton()->isEnabled());
        // The right password, entered too early: it must not be taken up, and the error expected
        // below shows that the first attempt decided.
        typeInto(field, kPassword);
        pressEnter(field); // while the first unlock runs: nothing
    }
    // This wait stands outside the block on purpose. The pool is let go at the closing brace, and
    // inside it the unlock could never finish.
    spinUntil([&] { return !lockScreen->isBusy(); });
    EXPECT_EQ(lockScreen->passwordField()->error(), "Incorrect password");
    // The text typed in between is cleared too, and the focus returns so that the next try can be
    // typed at once.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(lock()->isLocked());

    typeInto(field, kPassword);
    QTest::mouseClick(lockScreen->unlockButton(), Qt::LeftButton);
    spinUntil([&] { return !lock()->isLocked(); });
    // The flag alone is not enough: the keys have to be usable again, and the session's listeners
    // have to be told.
    EXPECT_TRUE(account->c().read(CryptoProvider)->isUnlocked());
    EXPECT_TRUE(account->recorded.calls.contains("unlocked"));
}

TEST_F(EntrySession, TheLockScreenUnlocksWithAMatchingFingerThroughFprintd) {
    FakeFprintd fprintd;
    ASSERT_TRUE(fprintd.isRegistered());
    // The second value says whether the attempt is over. Here the first scan ends it without a
    // match.
    fprintd.statusesOnVerify = {{"verify-no-match", true}};
    start();
    // The box is ticked because unlocking with a finger needs the remembered password.
    auto* screen = login("alice@example.com", kPassword, true);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<SignedInState>(state()); });
    lock()->lockVault();
    account->server.reset(); // offline from here

    // The prompt on showing is silent: a finger that does not match leaves no error.
    QPointer<LockScreen> lockScreen = w->show<LockScreen>(LockRoute{});
    // Both conditions are needed: before the prompt has begun the screen is not busy either.
    spinUntil([&] { return lockScreen->autoPrompted() && !lockScreen->isBusy(); });
    EXPECT_TRUE(lockScreen->biometricButton()->isVisibleTo(lockScreen));
    EXPECT_TRUE(lock()->isLocked());
    EXPECT_TRUE(lockScreen->passwordField()->error().isEmpty());
    // The reader was given back after the failed attempt, so the press below can claim it again.
    EXPECT_TRUE(fprintd.claimedBy.isEmpty());

    // Cleared so that the release awaited further down is that of this press and not of the silent
    // attempt before.
    fprintd.calls.clear();
    // A scan to be repeated is not the end of the attempt, so the screen has to keep waiting for
    // the match that follows.
    fprintd.statusesOnVerify = {{"verify-retry-scan", false}, {"verify-match", true}};
    QTest::mouseClick(lockScreen->biometricButton(), Qt::LeftButton);
    spinUntil([&] { return !lock()->isLocked(); });
    EXPECT_TRUE(account->c().read(CryptoProvider)->isUnlocked());
    EXPECT_TRUE(account->recorded.calls.contains("unlocked"));
    // The vault can be open before the reader has been handed back, so the release gets its own
    // wait.
    spinUntil([&] { return fprintd.calls.contains("Release"); });
    EXPECT_TRUE(fprintd.claimedBy.isEmpty());
    // Verification is asked for with any enrolled finger and not with a particular one.
    EXPECT_TRUE(fprintd.calls.contains("VerifyStart any")) << fprintd.calls.join(", ").toStdString();
}

TEST_F(EntrySession, AMatchingFingerUnlocksFromTheSilentFirstAttemptAndPassesTheReprompt) {
    FakeFprintd fprintd;
    ASSERT_TRUE(fprintd.isRegistered());
    // Set once and used twice: for the re-prompt and for the lock screen's first attempt.
    fprintd.statusesOnVerify = {{"verify-match", true}};
    start();
    auto* screen = login("alice@example.com", kPassword, true);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<SignedInState>(state()); });

    // The re-prompt takes the finger and asks for no password.
    const auto reprompt = account->c().read(RepromptProvider);
    QWidget context;
    std::optional<bool> confirmed;
    // The coroutine receives what it needs as parameters, which are copied into its frame, whereas
    // captures would stay in the lambda object. The result is written through the pointer, so
    // confirmed has to outlive the task and is declared before it.
    auto check = [](std::shared_ptr<RepromptController> r, QPointer<QObject> on,
                    std::optional<bool>* out) -> QCoro::Task<> { *out = co_await r->verifyUser(on); };
    auto task = check(reprompt, &context, &confirmed);
    // Ends on a dialog as well, so that falling back to the password gives the message below
    // instead of a wait for someone to type.
    spinUntil([&] { return confirmed.has_value() || QApplication::activeModalWidget() != nullptr; });
    ASSERT_TRUE(confirmed.has_value()) << "the master password dialog came up";
    EXPECT_TRUE(*confirmed);

    // Shown after a lock, the screen's own first attempt unlocks without a press.
    lock()->lockVault();
    account->server.reset(); // offline from here
    // The re-prompt has already released the reader once; that entry would satisfy the wait below
    // too early.
    fprintd.calls.clear();
    QPointer<LockScreen> lockScreen = w->show<LockScreen>(LockRoute{});
    spinUntil([&] { return !lock()->isLocked(); });
    // The unlock may already have taken the screen away, so it is looked at only if the guarded
    // pointer still holds it.
    EXPECT_TRUE(lockScreen.isNull() || lockScreen->autoPrompted());
    EXPECT_TRUE(account->c().read(CryptoProvider)->isUnlocked());
    spinUntil([&] { return fprintd.calls.contains("Release"); });
    EXPECT_TRUE(fprintd.claimedBy.isEmpty());
}

TEST_F(EntrySession, LockingTheVaultDuringAFingerprintRepromptFailsItAndReleasesTheReader) {
    FakeFprintd fprintd; // the finger never comes
    ASSERT_TRUE(fprintd.isRegistered());
    start();
    // The password is not remembered here. The re-prompt only confirms who is there and opens
    // nothing, so the finger can be asked for all the same.
    auto* screen = login("alice@example.com", kPassword);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<SignedInState>(state()); });
    const auto reprompt = account->c().read(RepromptProvider);
    std::optional<bool> confirmed;
    auto check = [](std::shared_ptr<RepromptController> r, std::optional<bool>* out) -> QCoro::Task<> {
        *out =
            co_await r->authenticateBiometric(QStringLiteral("Verify with biometrics to access this item"));
    };
    auto task = check(reprompt, &confirmed);
    // The lock must come while the reader is waiting for a finger. Locking earlier would test an
    // attempt that had not begun.
    spinUntil([&] { return fprintd.verifying; });
    lock()->lockVault();
    spinUntil([&] { return confirmed.has_value(); });
    // The caller gets a plain no and is not left waiting for a finger that no longer matters.
    EXPECT_FALSE(*confirmed);
    spinUntil([&] { return fprintd.calls.contains("Release"); });
    EXPECT_TRUE(fprintd.claimedBy.isEmpty());
}

TEST_F(EntrySession, SigningOutFromTheLockScreenEndsTheSession) {
    start();
    auto* screen = login("alice@example.com", kPassword);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<SignedInState>(state()); });
    // Signing out has to work from a locked vault, without the master password.
    lock()->lockVault();
    auto* lockScreen = w->show<LockScreen>(LockRoute{});
    EXPECT_EQ(lockScreen->signOutButton()->text(), "Sign out and use a different account");
    QTest::mouseClick(lockScreen->signOutButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<SignedOutState>(state()); });
    // The token must be gone from the store as well, or the next start would find a session to
    // resume.
    EXPECT_FALSE(account->store().values.contains("access_token"));
}

TEST_F(EntrySession, TheSessionsRepromptChecksTheTypedPasswordAgainstTheAccount) {
    start();
    auto* screen = login("alice@example.com", kPassword);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    spinUntil([&] { return std::holds_alternative<SignedInState>(state()); });
    // The recorder normally stands in for the user interface. From here on it passes questions to
    // real dialogs, which ask for the navigator when they need it.
    account->recorded.askThrough = std::make_shared<DialogSessionUi>([this] { return w->navigator; });

    QObject asker;
    // Both rounds begin with a wrong password. One is then cancelled and has to give false, the
    // other goes on with the right password and has to give true.
    for (const bool right : {false, true}) {
        Started<bool> verified(account->c().read(RepromptProvider)->verifyUser(&asker));
        // The dialog appears only after the session has decided to ask, so it is awaited before it
        // is used.
        spinUntil([&] { return w->window.findChild<MasterPasswordDialog*>() != nullptr; });
        auto* dialog = w->window.findChild<MasterPasswordDialog*>();
        // A comparison that trimmed the password would let this one pass.
        typeInto(dialog->passwordField()->edit(), "Tr0ub4dor&3"); // without its blanks: wrong
        pressEnter(dialog->passwordField()->edit());
        spinUntil([&] { return !dialog->isBusy(); });
        // A wrong password does not answer the question: the dialog stays open with its message
        // and takes another try.
        EXPECT_EQ(dialog->passwordField()->error(), "Incorrect password");
        if (right) {
            typeInto(dialog->passwordField()->edit(), kPassword);
            pressEnter(dialog->passwordField()->edit());
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        EXPECT_EQ(verified.result(), right);
        // The closed dialog has to be gone from the window, or the search in the next round could
        // find it instead of the new one.
        settle();
    }
}

} // namespace
} // namespace kelvory::test
