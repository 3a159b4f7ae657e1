// The standalone create and unlock screens over the real standalone notifier and controller on
// a private database: the form checks, creation, a refused and an accepted password, and the
// way back to server mode.
#include "kit/widgets/secret_widgets.h"
#include "shell/entry/login_screen.h"
#include "shell/entry/server_setup_screen.h"
#include "shell/entry/standalone_create_screen.h"
#include "shell/entry/standalone_unlock_screen.h"

#include "entry_fixture.h"

#include "core/standalone_key_store.h"
#include "session/server/server_config.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"
#include "tests/core/standalone_fixture.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// At 28 characters this is well over the eight-character minimum, so a test that uses it gets past
// the form checks.
constexpr const char* kPassword = "correct horse battery staple";

// Pins the language to English on top of the private folders, because the tests compare error and
// button texts with literal English strings.
struct StandaloneEntry : PrivateAppDirs {
    AppLanguage language;
    void SetUp() override {
        PrivateAppDirs::SetUp();
        language.set("en");
    }
};

// The loaded state is an empty optional unless the vault is unlocked, so the tests can poll this
// after starting a creation or an unlock without looking at the notifier.
bool vaultOpen(ProviderContainer& c) {
    return c.read(StandaloneVaultControllerProvider)->loadedStandaloneState().has_value();
}

// Idle means anything but busy, so this holds after a success, after a failure and before an
// attempt. Waiting on it is meaningful only once the attempt has turned the notifier busy;
// otherwise the wait ends at once.
bool unlockIdle(ProviderContainer& c) {
    return !std::holds_alternative<StandaloneUnlockBusy>(c.read(StandaloneUnlockNotifierProvider)->state());
}

TEST_F(StandaloneEntry, CreateFormChecksEachFieldAsTyped) {
    // There is no widget to take a language from here, so the texts follow the language that SetUp
    // pinned.
    const auto l = AppLocalizations::of(nullptr);
    // The two last columns hold the expected messages, where an empty string means that the check
    // passes.
    struct Case {
        QString password, confirmation;
        QString passwordError, confirmationError;
    } cases[] = {
        {"", "", "Required field", ""},
        {"1234567", "1234567", "Password must be at least 8 characters", ""},
        {"12345678", "12345678", "", ""},
        // Counted in UTF-16 code units: four characters outside the basic plane are eight.
        {QString::fromUtf8("\U0001F511\U0001F511\U0001F511\U0001F511"),
         QString::fromUtf8("\U0001F511\U0001F511\U0001F511\U0001F511"), "", ""},
        {"12345678", "12345678 ", "", "Passwords do not match"},
        {"Password", "password", "", "Passwords do not match"},
    };
    // Seven characters fail and eight pass, which fixes the limit as inclusive. The two mismatch
    // rows show that the comparison neither trims a trailing space nor ignores case.
    for (const Case& c : cases) {
        // A passing check returns no value, which value_or turns into a null QString; Qt compares
        // that equal to the empty string in the table.
        EXPECT_EQ(standalonePasswordError(c.password, *l).value_or(QString()), c.passwordError)
            << c.password.toStdString();
        // The confirmation is judged only against the password, not by length: the row with both
        // fields empty expects an error for the password and none here.
        EXPECT_EQ(standaloneConfirmationError(c.password, c.confirmation, *l).value_or(QString()),
                  c.confirmationError)
            << c.confirmation.toStdString();
    }
}

// Goes through one screen twice: first with input that must be stopped by the checks, then with
// input that creates a vault. The store is inspected after both, since it shows whether creation
// really ran.
TEST_F(StandaloneEntry, CreatingShowsTheChecksFirstThenOpensTheNewVault) {
    SessionWorld world;
    EntryWindow w(world.c(), *world.clock);
    auto* screen = w.show<StandaloneCreateScreen>(StandaloneCreateRoute{});
    ASSERT_NE(screen, nullptr);
    // Neither field submits on Enter; the button does, after the checks.
    typeInto(screen->passwordField()->edit(), "short");
    pressEnter(screen->passwordField()->edit());
    // "short" has five characters and would fail the check, so a missing error proves that Enter
    // did not run the checks.
    EXPECT_TRUE(screen->passwordField()->error().isEmpty());
    // One click reports both fields together: five characters are under the minimum of eight, and
    // the untouched confirmation is empty and so differs from "short".
    QTest::mouseClick(screen->createButton(), Qt::LeftButton);
    EXPECT_EQ(screen->passwordField()->error(), "Password must be at least 8 characters");
    EXPECT_EQ(screen->confirmationField()->error(), "Passwords do not match");
    // The salt is stored when a vault is created, so its absence shows that the failed checks
    // stopped the click before creation.
    EXPECT_FALSE(world.store->values.contains("standalone_salt"));

    // The match below depends on typeInto replacing the earlier "short": if it added to it, the
    // two fields would differ.
    typeInto(screen->passwordField()->edit(), kPassword);
    typeInto(screen->confirmationField()->edit(), kPassword);
    QTest::mouseClick(screen->createButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->passwordField()->error().isEmpty());
    EXPECT_TRUE(screen->confirmationField()->error().isEmpty());
    EXPECT_FALSE(screen->createButton()->isEnabled()); // busy while the keys are derived
    spinUntil([&] { return vaultOpen(world.c()); }, 30000);
    // By the time the vault counts as open, the salt and the mode must already be in the store,
    // since they are read here without another wait.
    EXPECT_TRUE(world.store->values.contains("standalone_salt"));
    EXPECT_EQ(world.store->values.value("vault_mode"), "standalone");
    EXPECT_TRUE(screen->failureLabel()->isHidden());
}

// Covers the whole life of a refusal on one screen: an empty field, a wrong password, the two ways
// the message goes away, and finally the right password.
TEST_F(StandaloneEntry, UnlockRefusesAWrongPasswordUntilTheNextKeyStrokeThenOpens) {
    SessionWorld world;
    // The vault is made through the notifier directly and then locked through the controller. The
    // lock leaves the notifier's state alone, so the screen opens on a leftover "done" and must
    // not take it for an open vault.
    await(world.c().read(StandaloneUnlockNotifierProvider)->createStandaloneVault(kPassword));
    world.c().read(StandaloneVaultControllerProvider)->lockStandaloneVault();
    EntryWindow w(world.c(), *world.clock);
    auto* screen = w.show<StandaloneUnlockScreen>(StandaloneUnlockRoute{});
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->unlockButton()->isEnabled()); // the notifier still says done, from before
    EXPECT_TRUE(screen->passwordField()->error().isEmpty());

    // Nothing typed: the field's check, and no attempt.
    pressEnter(screen->passwordEdit());
    EXPECT_EQ(screen->passwordField()->error(), "Required field");
    // An attempt would have moved the notifier to busy, so the unchanged "done" shows that the
    // empty field was stopped before reaching it.
    EXPECT_TRUE(std::holds_alternative<StandaloneUnlockDone>(
        world.c().read(StandaloneUnlockNotifierProvider)->state()));

    typeInto(screen->passwordEdit(), "wrong password");
    pressEnter(screen->passwordEdit());
    // The notifier has the password; the field does not keep it.
    EXPECT_TRUE(screen->passwordEdit()->text().isEmpty());
    EXPECT_FALSE(screen->unlockButton()->isEnabled());
    // The field is empty by now, so an Enter handled as a fresh submit would bring up "Required
    // field"; the check after the wait expects "Incorrect password" instead.
    pressEnter(screen->passwordEdit()); // starts nothing while the unlock runs
    spinUntil([&] { return unlockIdle(world.c()); }, 30000);
    EXPECT_EQ(screen->passwordField()->error(), "Incorrect password");
    EXPECT_TRUE(screen->unlockButton()->isEnabled());
    EXPECT_FALSE(vaultOpen(world.c()));

    // A single key is enough to clear the message; the text need not be a complete password.
    QTest::keyClicks(screen->passwordEdit(), "c");
    EXPECT_TRUE(screen->passwordField()->error().isEmpty());
    // The reveal also takes a failure's message away.
    typeInto(screen->passwordEdit(), "wrong again");
    // The key stroke above cleared the first failure, so a second one is needed before the reveal
    // has a message to remove.
    pressEnter(screen->passwordEdit());
    spinUntil([&] { return unlockIdle(world.c()); }, 30000);
    EXPECT_EQ(screen->passwordField()->error(), "Incorrect password");
    screen->passwordEdit()->revealAction()->trigger();
    EXPECT_TRUE(screen->passwordField()->error().isEmpty());

    typeInto(screen->passwordEdit(), kPassword);
    // The refusals came through Enter; the accepted password goes through the button, so both ways
    // of submitting are exercised.
    QTest::mouseClick(screen->unlockButton(), Qt::LeftButton);
    spinUntil([&] { return vaultOpen(world.c()); }, 30000);
}

TEST_F(StandaloneEntry, SwitchingToServerModeKeepsTheLocalVault) {
    SessionWorld world;
    await(world.c().read(StandaloneUnlockNotifierProvider)->createStandaloneVault(kPassword));
    world.c().read(StandaloneVaultControllerProvider)->lockStandaloneVault();
    // Taken before the screen exists, so the comparison at the end can tell an untouched vault
    // from one created anew with another salt.
    const QString salt = world.store->values.value("standalone_salt");
    EntryWindow w(world.c(), *world.clock);
    auto* screen = w.show<StandaloneUnlockScreen>(StandaloneUnlockRoute{});
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->serverModeButton(), Qt::LeftButton);
    // The click returns before the mode is written, so the store is polled. The mode is then read
    // through currentVaultMode as well, so the stored value and the one the app sees must agree.
    spinUntil([&] { return world.store->values.value("vault_mode") == "server"; });
    EXPECT_EQ(await(currentVaultMode(world.c())), "server");
    EXPECT_EQ(world.store->values.value("standalone_salt"), salt);
    EXPECT_TRUE(world.store->values.contains("standalone_verifier"));
}

// "Switch to server mode" leads to the server setup (no address yet) or the login; both lead
// back to the local vault, which neither way touches, and only when there is one.
TEST_F(StandaloneEntry, TheServerScreensLeadBackToTheLocalVaultOnlyWhenThereIsOne) {
    // The explicit template parameter gives routeName the route's type. Each call builds its own
    // world, so the second route also starts without a vault. A failed ASSERT returns from this
    // lambda alone, and the other route is still tested.
    const auto leadsBack = []<PageArguments A>(const A& route) {
        const std::string name = routeName<A>().toStdString();
        SessionWorld world;
        await(world.c().read(ServerConfigProvider)->ready());
        EntryWindow w(world.c(), *world.clock);
        QWidget* fresh = w.show<QWidget>(route);
        ASSERT_NE(fresh, nullptr) << name;
        auto* none = fresh->findChild<QPushButton*>("backToLocalVaultButton");
        // The button has to exist even while it is hidden; findChild also finds hidden children.
        ASSERT_NE(none, nullptr) << name;
        // An absence cannot be polled for: without letting pending work finish first, the check
        // could pass merely because the screen had not yet decided.
        settle();
        EXPECT_FALSE(none->isVisible()) << "no local vault on this device";

        await(world.c().read(StandaloneUnlockNotifierProvider)->createStandaloneVault(kPassword));
        world.c().read(StandaloneVaultControllerProvider)->lockStandaloneVault();
        // Creating a vault leaves the mode at "standalone", so it is set to "server" by hand.
        // Otherwise the wait after the click would be satisfied before the click did anything.
        await(storeVaultMode(world.c(), QStringLiteral("server")));
        const QString salt = world.store->values.value("standalone_salt");
        const QString verifier = world.store->values.value("standalone_verifier");
        // The route is shown again, now that there is a vault, and the button is looked up in the
        // new screen because the earlier pointer belongs to the first one.
        QWidget* screen = w.show<QWidget>(route);
        auto* back = screen->findChild<QPushButton*>("backToLocalVaultButton");
        ASSERT_NE(back, nullptr);
        // The button appears only some time after the screen is shown, so it is awaited before the
        // click.
        spinUntil([&] { return back->isVisible(); });
        EXPECT_EQ(back->text(), "Back to the local vault");
        QTest::mouseClick(back, Qt::LeftButton);
        spinUntil([&] { return world.store->values.value("vault_mode") == "standalone"; });
        EXPECT_EQ(await(currentVaultMode(world.c())), "standalone") << name;
        EXPECT_EQ(world.store->values.value("standalone_salt"), salt);
        EXPECT_EQ(world.store->values.value("standalone_verifier"), verifier);
        // The local vault opens as before, with its own password.
        await(world.c().read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(kPassword));
        EXPECT_TRUE(vaultOpen(world.c()));
    };
    leadsBack(ServerSetupRoute{});
    leadsBack(LoginRoute{});
}

} // namespace
} // namespace kelvory::test
