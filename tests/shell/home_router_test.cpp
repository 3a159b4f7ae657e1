/*
 * Checks which home screen follows from the stored values, the session and the lock, and then how
 * the live widgets follow those values. The first half is pure: a table of cases fills a
 * FakeFacts, hands it to decideHome and compares both the screen and the getters called, in order.
 * The second half builds a ShellWorld, writes into its in-memory stores and lets HomeRouter,
 * StandaloneGate and VaultHomeShell react. A direct write to the stored values is followed by an
 * invalidate of the provider that reads them. Pages change through the event loop, so a test waits
 * for the expected screen before it looks at the page.
 */
#include "shell/home_router.h"

// GCC 12 at -O2 takes the empty alternatives of AuthState, copied into the cases' optionals,
// for uninitialised reads of the vector and texts of the other alternatives.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <set>

using namespace kelvory;

namespace {

// The values of one case, and which of them the decision asked for.
struct FakeFacts final : HomeFacts {
    // A case sets just the values its decision should reach. The others keep their defaults, and
    // the recorded names show that they were not consulted.
    Loadable<bool> onboarding;
    Loadable<QString> mode;
    // Starts locked, as the lock below does, so a case gets an open vault only by setting one.
    StandaloneVaultState standalone = StandaloneVaultLocked{};
    Loadable<ServerConfig> config;
    Loadable<AuthState> auth;
    LockState lock = LockedState{};
    // Getter names in call order, with repeats kept: a value read twice appears twice and fails
    // the comparison.
    QStringList asked;

    // The recorded names are shorter than the method names. They must match the words used in
    // Case::asked.
    Loadable<bool> onboardingDone() override { return ask("onboarding", onboarding); }
    Loadable<QString> vaultMode() override { return ask("mode", mode); }
    StandaloneVaultState standaloneVault() override { return ask("standalone", standalone); }
    Loadable<ServerConfig> serverConfig() override { return ask("config", config); }
    Loadable<AuthState> session() override { return ask("session", auth); }
    LockState lockState() override { return ask("lock", lock); }

    // Notes the name before handing out a copy. T is deduced from the member, so one body serves
    // the Loadable values and the plain state variants.
    template <typename T> T ask(const char* name, const T& value) {
        asked << QString::fromLatin1(name);
        return value;
    }
};

// Still being read. T appears in no parameter, so the caller has to name it, as in
// loading<bool>().
template <typename T> Loadable<T> loading() {
    return {true, std::nullopt};
}
// The read has ended without a value. Only the flag differs from loading(), and the table shows
// that it matters: the same empty onboarding value gives the loading screen there and the
// introduction here.
template <typename T> Loadable<T> none() {
    return {false, std::nullopt};
}
// T comes from the argument, so a single alternative needs the type spelled out:
// is(SignedInState{}) would be a Loadable<SignedInState>, not the Loadable<AuthState> that the
// field takes.
template <typename T> Loadable<T> is(T value) {
    return {false, std::move(value)};
}

// With both addresses absent this is still a configuration that was read, which the table treats
// apart from none<ServerConfig>().
ServerConfig urls(std::optional<QString> internal, std::optional<QString> external) {
    ServerConfig c;
    c.internalUrl = std::move(internal);
    c.externalUrl = std::move(external);
    return c;
}

const ServerConfig kInternalOnly = urls(QStringLiteral("http://10.0.0.2:8080"), std::nullopt);
const ServerConfig kExternalOnly = urls(std::nullopt, QStringLiteral("https://vault.example.net"));

// Used by the routing case and by the hand-over test, which compares the decision's copy with this
// same value.
const TwoFactorPendingState kPending{{TwoFactorProvider::email, TwoFactorProvider::authenticator},
                                     TwoFactorProvider::email};

struct Case {
    const char* name;
    // Runs on a fresh FakeFacts, so a case cannot inherit what an earlier one set.
    std::function<void(FakeFacts&)> given;
    HomeScreen expected;
    // Names joined by single spaces. "onboarding mode config session" means four reads in that
    // order and no read of the lock.
    const char* asked; // the values watched, in the order asked
};

// Passes the questions before the session and leaves the session itself to the caller. Call it
// first in a case, because the lines after it overwrite what it set.
void serverMode(FakeFacts& f) {
    f.onboarding = is(true);
    f.mode = is(QStringLiteral("server"));
    f.config = is(kInternalOnly);
}

} // namespace

// The rows follow the decision from its first question to its last. The expected names end where
// the screen is settled, so a decision that reads ahead fails even if its screen is right.
TEST(HomeRouting, everyCombinationInTheOrderOfItsTests) {
    const std::vector<Case> cases = {
        {"onboarding flag loading", [](FakeFacts& f) { f.onboarding = loading<bool>(); }, HomeScreen::loading,
         "onboarding"},
        {"onboarding not done", [](FakeFacts& f) { f.onboarding = is(false); }, HomeScreen::onboarding,
         "onboarding"},
        {"onboarding flag unreadable", [](FakeFacts& f) { f.onboarding = none<bool>(); },
         HomeScreen::onboarding, "onboarding"},
        {"vault mode loading",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             f.mode = loading<QString>();
         },
         HomeScreen::loading, "onboarding mode"},
        {"no vault mode stored",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             f.mode = none<QString>();
         },
         HomeScreen::vaultModeChooser, "onboarding mode"},
        {"vault mode in another case",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             // The mode is matched exactly: a capital letter is enough to send the user back to
             // the chooser.
             f.mode = is(QStringLiteral("Server"));
         },
         HomeScreen::vaultModeChooser, "onboarding mode"},
        {"vault mode unknown text",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             // The trailing space makes this an unknown mode; the text is not trimmed before the
             // comparison.
             f.mode = is(QStringLiteral("standalone "));
         },
         HomeScreen::vaultModeChooser, "onboarding mode"},
        {"standalone vault loading",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             f.mode = is(QStringLiteral("standalone"));
             f.standalone = StandaloneVaultLoading{};
         },
         HomeScreen::loading, "onboarding mode standalone"},
        {"standalone vault open",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             f.mode = is(QStringLiteral("standalone"));
             f.standalone = StandaloneVaultLoaded{};
         },
         HomeScreen::standaloneVault, "onboarding mode standalone"},
        {"standalone vault locked",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             f.mode = is(QStringLiteral("standalone"));
             // Locked and failed lead to the same screen here. Telling a new vault from an
             // existing or unreadable one is left to StandaloneGate, tested further down.
             f.standalone = StandaloneVaultLocked{};
         },
         HomeScreen::standaloneGate, "onboarding mode standalone"},
        {"standalone vault failed",
         [](FakeFacts& f) {
             f.onboarding = is(true);
             f.mode = is(QStringLiteral("standalone"));
             f.standalone = StandaloneVaultError{};
         },
         HomeScreen::standaloneGate, "onboarding mode standalone"},
        {"server settings loading",
         [](FakeFacts& f) {
             serverMode(f);
             // The session is asked for even while the configuration loads, and a session that is
             // already signed in does not cut the wait short.
             f.config = loading<ServerConfig>();
             f.auth = is<AuthState>(SignedInState{});
         },
         HomeScreen::loading, "onboarding mode config session"},
        {"session loading",
         [](FakeFacts& f) {
             serverMode(f);
             f.auth = loading<AuthState>();
         },
         HomeScreen::loading, "onboarding mode config session"},
        {"server settings unreadable",
         [](FakeFacts& f) {
             serverMode(f);
             // An unreadable configuration counts as no server, and the signed-in session does not
             // overrule that.
             f.config = none<ServerConfig>();
             f.auth = is<AuthState>(SignedInState{});
         },
         HomeScreen::serverSetup, "onboarding mode config session"},
        {"no server URL",
         [](FakeFacts& f) {
             serverMode(f);
             f.config = is(urls(std::nullopt, std::nullopt));
             f.auth = is<AuthState>(SignedInState{});
         },
         HomeScreen::serverSetup, "onboarding mode config session"},
        {"only the external URL: the session decides",
         [](FakeFacts& f) {
             serverMode(f);
             // Either address is enough to get past the server setup. The signed-out session then
             // leads to the login.
             f.config = is(kExternalOnly);
             f.auth = is<AuthState>(SignedOutState{});
         },
         HomeScreen::login, "onboarding mode config session"},
        {"device wiped",
         [](FakeFacts& f) {
             serverMode(f);
             f.auth = is<AuthState>(DeviceWipedState{});
         },
         HomeScreen::remoteWiped, "onboarding mode config session"},
        {"signed in and locked",
         [](FakeFacts& f) {
             serverMode(f);
             f.auth = is<AuthState>(SignedInState{});
             // The lock is read for a signed-in session alone, which is why "lock" ends the
             // expected names in this row and the next one.
             f.lock = LockedState{};
         },
         HomeScreen::lock, "onboarding mode config session lock"},
        {"signed in and unlocked",
         [](FakeFacts& f) {
             serverMode(f);
             f.auth = is<AuthState>(SignedInState{});
             f.lock = UnlockedState{};
         },
         HomeScreen::vaultHome, "onboarding mode config session lock"},
        {"second step pending",
         [](FakeFacts& f) {
             serverMode(f);
             f.auth = is<AuthState>(kPending);
         },
         HomeScreen::twoFactor, "onboarding mode config session"},
        {"signed out",
         [](FakeFacts& f) {
             serverMode(f);
             f.auth = is<AuthState>(SignedOutState{});
         },
         HomeScreen::login, "onboarding mode config session"},
        {"login running",
         [](FakeFacts& f) {
             serverMode(f);
             // A running login and a failed one both stay on the login screen, so the decision
             // does not move the user off the form.
             f.auth = is<AuthState>(AuthBusyState{});
         },
         HomeScreen::login, "onboarding mode config session"},
        {"login failed",
         [](FakeFacts& f) {
             serverMode(f);
             f.auth = is<AuthState>(AuthErrorState{QStringLiteral("invalid_credentials"), {}, true});
         },
         HomeScreen::login, "onboarding mode config session"},
        {"session unreadable",
         [](FakeFacts& f) {
             serverMode(f);
             // A session that cannot be read is treated like a signed-out one.
             f.auth = none<AuthState>();
         },
         HomeScreen::login, "onboarding mode config session"},
    };
    std::set<HomeScreen> reached;
    for (const Case& c : cases) {
        FakeFacts facts;
        c.given(facts);
        const HomeDecision decision = decideHome(facts);
        EXPECT_EQ(decision.screen, c.expected) << c.name;
        EXPECT_EQ(facts.asked.join(QLatin1Char(' ')).toStdString(), c.asked) << c.name;
        reached.insert(decision.screen);
    }
    // The set drops repeats, so this counts distinct screens. A new HomeScreen value needs a row
    // of its own and a higher number here.
    EXPECT_EQ(reached.size(), 11U) << "every home screen is reached by some case";
}

TEST(HomeRouting, theTwoStepScreenGetsThePendingState) {
    FakeFacts facts;
    serverMode(facts);
    facts.auth = is<AuthState>(kPending);
    const HomeDecision decision = decideHome(facts);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(decision.twoFactor.has_value());
    EXPECT_EQ(*decision.twoFactor, kPending);
}

// ----- The router and the standalone gate over the real session layer -----

#include "shell/onboarding_done.h"
#include "shell/standalone_gate.h"
#include "shell/startup_error_page.h"
#include "shell/vault_home_shell.h"

#include "session/vault_mode.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/await.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QTest>

using test::ShellWorld;
using test::waitFor;

namespace {
// Gives an empty name while there is no page, so a comparison with a route name fails instead of
// dereferencing null.
QString pageName(const HomeRouter& router) {
    return router.currentPage() ? router.currentPage()->objectName() : QString();
}
} // namespace

TEST(HomeRouter, followsEachStoredChangeFromTheIntroductionToTheLogin) {
    ShellWorld world;
    HomeRouter router(world.c());
    ASSERT_TRUE(waitFor([&] { return router.currentScreen() == HomeScreen::onboarding; }));
    EXPECT_EQ(pageName(router), routeName<OnboardingRoute>());

    // Completing the introduction stores the flag and invalidates it: the router reads it again.
    world.values->values.insert(QStringLiteral("onboarding_done"), QStringLiteral("true"));
    world.c().invalidate(onboardingDoneProvider);
    ASSERT_TRUE(waitFor([&] { return router.currentScreen() == HomeScreen::vaultModeChooser; }));
    EXPECT_EQ(pageName(router), routeName<VaultModeChooserRoute>());

    world.values->values.insert(QStringLiteral("vault_mode"), QStringLiteral("server"));
    world.c().invalidate(vaultModeProvider);
    ASSERT_TRUE(waitFor([&] { return router.currentScreen() == HomeScreen::serverSetup; }));

    // The address is saved through the provider's own method, so the test makes no invalidate call
    // here. An empty internal address with an external one is enough to reach the login.
    auto config = world.c().read(ServerConfigProvider);
    test::await(config->saveServerConfig(QString(), QStringLiteral("https://vault.example.net")));
    ASSERT_TRUE(waitFor([&] { return router.currentScreen() == HomeScreen::login; }));
    EXPECT_EQ(pageName(router), routeName<LoginRoute>());
}

TEST(HomeRouter, aScreenThatStaysIsNotMadeAgain) {
    ShellWorld world({{QStringLiteral("onboarding_done"), QStringLiteral("true")}});
    HomeRouter router(world.c());
    ASSERT_TRUE(waitFor([&] { return router.currentScreen() == HomeScreen::vaultModeChooser; }));
    // Kept as an address: the check below is that the very same widget is still there, not merely
    // one of the same kind.
    const QWidget* chooser = router.currentPage();
    // A change of a watched value that decides the same screen keeps the page (and its input).
    world.c().invalidate(vaultModeProvider);
    // The expected outcome is that nothing changes, so there is no condition to wait for. The
    // pause gives the repeated read time to arrive.
    QTest::qWait(20);
    EXPECT_EQ(router.currentPage(), chooser);
}

TEST(StandaloneGate, createsWithoutSaltUnlocksWithSaltAndNeverCreatesOverAFailedRead) {
    const QMap<QString, QString> standalone{{QStringLiteral("onboarding_done"), QStringLiteral("true")},
                                            {QStringLiteral("vault_mode"), QStringLiteral("standalone")}};
    {
        ShellWorld world(standalone);
        HomeRouter router(world.c());
        ASSERT_TRUE(waitFor([&] { return router.currentScreen() == HomeScreen::standaloneGate; }));
        auto* gate = qobject_cast<StandaloneGate*>(router.currentPage());
        ASSERT_NE(gate, nullptr);
        ASSERT_TRUE(waitFor([&] { return gate->shows() == StandaloneGate::Shows::create; }));
        EXPECT_EQ(gate->currentPage()->objectName(), routeName<StandaloneCreateRoute>());
    }
    auto withSalt = standalone;
    // The stored salt is what tells the gate that a vault exists, turning the create form into the
    // unlock form.
    withSalt.insert(QStringLiteral("standalone_salt"), QStringLiteral("c2FsdA=="));
    {
        ShellWorld world(withSalt);
        StandaloneGate gate(world.c());
        ASSERT_TRUE(waitFor([&] { return gate.shows() == StandaloneGate::Shows::unlock; }));
        EXPECT_EQ(gate.currentPage()->objectName(), routeName<StandaloneUnlockRoute>());
    }
    {
        ShellWorld world(withSalt);
        // The salt is there but reading it fails. Taking that for a missing salt would offer to
        // create a vault where one already exists.
        world.store->failingKeys.insert(QStringLiteral("standalone_salt"));
        StandaloneGate gate(world.c());
        ASSERT_TRUE(waitFor([&] { return gate.shows() == StandaloneGate::Shows::readFailed; }));
        auto* error = qobject_cast<StartupErrorPage*>(gate.currentPage());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->problem(), StartupProblem::secureStoreReadFailed);

        // Once the keyring answers again, the retry finds the vault.
        world.store->failingKeys.clear();
        auto* retry = error->findChild<QPushButton*>(QStringLiteral("startupErrorRetry"));
        ASSERT_NE(retry, nullptr);
        QTest::mouseClick(retry, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return gate.shows() == StandaloneGate::Shows::unlock; }));
        // With no verifier stored, neither the failed read nor the retry has set up a new vault.
        EXPECT_FALSE(world.values->values.contains(QStringLiteral("standalone_verifier")));
    }
}

TEST(VaultHomeShell, wideFrom880PixelsNarrowBelowAndTheSearchTextStays) {
    ShellWorld world;
    VaultHomeShell home(world.c());
    // Resized while hidden, so the vault does not load; the events a shown home gets.
    const auto resize = [&home](int width) {
        // Qt holds back resize events for hidden widgets, so the event is sent by hand. It is
        // built before the resize because home.size() must still give the old size.
        QResizeEvent event(QSize(width, 600), home.size());
        home.resize(width, 600);
        QApplication::sendEvent(&home, &event);
    };
    // 880 is the first wide width and 879 the last narrow one, so the two calls pin the boundary
    // from both sides.
    resize(880);
    ASSERT_TRUE(home.showsWideLayout());
    EXPECT_EQ(home.currentLayout()->objectName(), routeName<VaultWideLayoutRoute>());
    home.searchController()->setText(QStringLiteral("bank"));

    resize(879);
    EXPECT_FALSE(home.showsWideLayout());
    EXPECT_EQ(home.currentLayout()->objectName(), routeName<VaultNarrowLayoutRoute>());
    resize(1200);
    EXPECT_TRUE(home.showsWideLayout());
    // The text was typed in the first wide layout and has been through the narrow one and back, so
    // it must live outside the layouts.
    EXPECT_EQ(home.searchController()->text(), QStringLiteral("bank"));
}
