/*
 * Drives the two prompts that ask the user to prove who they are: the master password dialog and
 * the fingerprint prompt. The dialog runs against a scripted verifier whose pause leaves time to
 * look at the busy state, and its task ends with true, false or no value. The fingerprint prompt
 * is held by a handle instead, and dropping that handle closes it. Both open through the window's
 * navigator, which also counts them and can close them from outside.
 */
#include "shell/entry/fingerprint_prompt.h"
#include "shell/entry/master_password_dialog.h"

#include "entry_fixture.h"

#include "kit/widgets/secret_widgets.h"

#include <QApplication>
#include <QCoroTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// A verifier that answers after a short pause, counting its calls.
struct ScriptedVerifier {
    QString password = QStringLiteral("right");
    bool fail = false;
    int calls = 0;
    // The typed passwords in the order the checks began, including those that fail later.
    QStringList seen;

    // The returned function works on this object, so the verifier must outlive the checks it
    // starts.
    MasterPasswordVerifier verifier() {
        return [this](QString typed) -> QCoro::Task<bool> {
            // Counted before the pause, so a second check would show up even while the first is
            // still waiting.
            ++calls;
            seen << typed;
            co_await QCoro::sleepFor(std::chrono::milliseconds(30));
            // Thrown after the pause, so the dialog meets the failure in a running check, as
            // something other than the answer "wrong password".
            if (fail) {
                throw AppError(QStringLiteral("crypto_failed"), QStringLiteral("test"));
            }
            co_return typed == password;
        };
    }
};

struct Reprompt : ::testing::Test {
    AppLanguage language;
    SessionWorld world;
    // Built from the world's container and clock, so it has to stay declared after world.
    EntryWindow w{world.c(), *world.clock};
    ScriptedVerifier verifier;

    void SetUp() override { language.set("en"); }
    // The task is handed out through answer so that the caller keeps it alive while working with
    // the dialog. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    MasterPasswordDialog* openDialog(std::unique_ptr<Started<std::optional<bool>>>& answer) {
        answer = std::make_unique<Started<std::optional<bool>>>(
            showMasterPasswordDialog(w.navigator, verifier.verifier()));
        settle();
        auto* dialog = w.window.findChild<MasterPasswordDialog*>();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
};

TEST_F(Reprompt, AWrongPasswordKeepsTheDialogOpenAndTheRightOneClosesItWithTrue) {
    std::unique_ptr<Started<std::optional<bool>>> answer;
    auto* dialog = openDialog(answer);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QLineEdit* field = dialog->passwordField()->edit();
    EXPECT_EQ(dialog->focusWidget(), field);
    typeInto(field, "wrong");
    pressEnter(field);
    pressEnter(field); // a second Enter while the first check runs starts nothing
    // These hold only inside the verifier's 30 ms pause, so nothing before them may wait for long.
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->verifyButton()->isEnabled());
    EXPECT_TRUE(field->isEnabled()) << "the field stays editable";
    dialog->passwordEdit()->revealAction()->trigger();
    EXPECT_TRUE(dialog->passwordEdit()->isRevealed()) << "the eye works while busy";
    spinUntil([&] { return !dialog->isBusy(); });
    // Two presses of Enter, one call: the second was dropped, not queued.
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_EQ(dialog->passwordField()->error(), "Incorrect password");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(dialog->focusWidget(), field);
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
    // A wrong password is no answer. The task stays open until the right one is given or the
    // dialog is closed.
    EXPECT_FALSE(answer->done());

    typeInto(field, "right");
    QTest::mouseClick(dialog->verifyButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->passwordField()->error(), "") << "a new check clears the message";
    EXPECT_EQ(answer->result(), true);
    EXPECT_EQ(verifier.seen, QStringList({"wrong", "right"}));
}

// False means the user declined with the button; no value means the dialog went away without a
// decision. Callers can tell the two apart.
TEST_F(Reprompt, CancelAnswersFalseEscapeAndClosingFromOutsideAnswerNothing) {
    {
        std::unique_ptr<Started<std::optional<bool>>> answer;
        auto* dialog = openDialog(answer);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        EXPECT_EQ(answer->result(), false);
    }
    {
        std::unique_ptr<Started<std::optional<bool>>> answer;
        auto* dialog = openDialog(answer);
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_EQ(answer->result(), std::nullopt);
    }
    {
        std::unique_ptr<Started<std::optional<bool>>> answer;
        auto* dialog = openDialog(answer);
        typeInto(dialog->passwordField()->edit(), "right");
        pressEnter(dialog->passwordField()->edit());
        w.navigator->closeDialogs(); // a lock while the check runs
        EXPECT_EQ(answer->result(), std::nullopt);
        // 80 ms outlasts the verifier's 30 ms pause, so the check really ends within this block.
        QTest::qWait(80); // the check ends after its dialog is gone; its answer goes nowhere
        EXPECT_EQ(verifier.calls, 1);
        EXPECT_EQ(w.navigator->openDialogCount(), 0);
    }
    // With no navigator to show the dialog on, the task is already finished when the call returns.
    EXPECT_EQ(showMasterPasswordDialog(nullptr, verifier.verifier()).isReady(), true);
}

TEST_F(Reprompt, ACheckThatFailsSaysSoAndMayBeRetried) {
    verifier.fail = true;
    std::unique_ptr<Started<std::optional<bool>>> answer;
    auto* dialog = openDialog(answer);
    typeInto(dialog->passwordField()->edit(), "right");
    pressEnter(dialog->passwordField()->edit());
    spinUntil([&] { return !dialog->isBusy(); });
    // An exception gets a message of its own, so the user does not take a failed check for a
    // mistyped password.
    EXPECT_EQ(dialog->passwordField()->error(), "Verification failed. Please try again.");
    verifier.fail = false;
    typeInto(dialog->passwordField()->edit(), "right");
    pressEnter(dialog->passwordField()->edit());
    EXPECT_EQ(answer->result(), true);
}

} // namespace
TEST_F(Reprompt, TheFingerprintPromptShowsTheReasonAndOnlyTheUsersCloseCancelsTheCheck) {
    const LocalAuthPrompt prompt = fingerprintPrompt([this] { return w.navigator; });
    int cancels = 0;
    // The returned pointer stands for the check that is under way: while it is held the prompt
    // stays, and the callback is run when the user closes the prompt.
    std::shared_ptr<void> shown = prompt(QStringLiteral("Unlock Kelvory"), [&] { ++cancels; });
    settle();
    auto* dialog = w.window.findChild<FingerprintPrompt*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("fingerprintReason")->text(), "Unlock Kelvory");
    EXPECT_EQ(dialog->findChild<QLabel*>("fingerprintHint")->text(), "Touch the fingerprint reader");
    QTest::mouseClick(dialog->findChild<QPushButton*>("fingerprintCancelButton"), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // The user has already closed this dialog; letting go of the handle afterwards must not count
    // a second cancel.
    shown.reset();

    // The check's own end closes the prompt without a cancel.
    shown = prompt(QStringLiteral("Unlock Kelvory"), [&] { ++cancels; });
    settle();
    // Exactly one open dialog also shows that the first prompt is gone.
    ASSERT_EQ(w.navigator->openDialogCount(), 1);
    shown.reset();
    settle();
    EXPECT_EQ(w.navigator->openDialogCount(), 0);
    EXPECT_EQ(cancels, 1);
}

} // namespace kelvory::test
