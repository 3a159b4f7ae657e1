// A new user's first run, screen by screen, with a small stand-in for the home routing that
// shows the screen the stored state calls for: the introduction, the mode choice, then either
// a standalone vault, or server setup, login, the second step, lock and unlock against a
// pinned TLS server.
#include "kit/widgets/secret_widgets.h"
#include "shell/entry/lock_screen.h"
#include "shell/entry/login_screen.h"
#include "shell/entry/onboarding_screen.h"
#include "shell/entry/server_setup_screen.h"
#include "shell/entry/standalone_create_screen.h"
#include "shell/entry/standalone_unlock_screen.h"
#include "shell/entry/two_factor_screen.h"
#include "shell/entry/vault_mode_chooser_screen.h"

#include "entry_fixture.h"

#include "core/crypto.h"
#include "platform/app_paths.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace kelvory::test {
namespace {

// Decides like the app's home: introduction, mode, server settings, session, lock.
class TestHome : public QWidget {
public:
    TestHome(ProviderContainer& c, EntryWindow& w) : m_c(c), m_w(w), m_stack(new QStackedLayout(this)) {
        // Every source that decide() reads its answer from reports here, so a screen only has to
        // change the stored state and the next one follows.
        connect(c.read(AuthStateProvider).get(), &AuthNotifier::changed, this, &TestHome::update);
        connect(c.read(LockStateProvider).get(), &LockNotifier::changed, this, &TestHome::update);
        connect(c.read(ServerConfigProvider).get(), &ServerConfigNotifier::changed, this, &TestHome::update);
        // Queued, so that update() runs from the event loop once the code that emitted the signal
        // has returned, not in the middle of the controller's own step.
        connect(c.read(StandaloneVaultControllerProvider).get(), &StandaloneVaultController::changed, this,
                &TestHome::update, Qt::QueuedConnection);
        // An invalidated provider may hand out a new object, which is why decide() reads the vault
        // mode from the container on each run instead of keeping it.
        connect(&c, &ProviderContainer::invalidated, this, &TestHome::update);
    }
    void onboardingDone() {
        // Reads the flag back from the store rather than taking the callback as proof: if the
        // write failed, the introduction stays.
        m_onboardingDone = await(m_c.read(SecureStorageProvider)->readOnboardingDone());
        update();
    }
    // The screen to show: a registered route's page, else a plain page under the name.
    struct Decision {
        QString name;
        // Left empty for states without a screen of their own, such as "loading" or "vault";
        // update() then makes a plain widget.
        std::function<QWidget*(const RouteRegistry&, QWidget*)> make = {};
    };
    // Only names the screen and keeps the means to build it. The widget is created in update(),
    // and only if the name differs from the one shown, so deciding repeatedly costs no widgets.
    template <PageArguments A> static Decision screen() {
        return {routeName<A>(), [](const RouteRegistry& routes, QWidget* parent) {
                    return routes.contains<A>() ? routes.create(A{}, parent) : nullptr;
                }};
    }
    // The order of the checks is the order of the first run: each step is reached only when those
    // before it are settled. A signed-in session in standalone mode, for example, is not looked
    // at.
    Decision decide() {
        if (!m_onboardingDone) {
            return screen<OnboardingRoute>();
        }
        auto vaultMode = m_c.read(vaultModeProvider);
        if (vaultMode->isLoading()) {
            // Several updates can come while the mode is still loading. The unique connection
            // keeps them from adding a further call of update() each time.
            connect(vaultMode.get(), &VaultMode::loaded, this, &TestHome::update, Qt::UniqueConnection);
            return {QStringLiteral("loading")};
        }
        const auto& mode = vaultMode->mode();
        if (mode == QLatin1String("standalone")) {
            // A loaded vault is open and needs no password. Without one, a stored salt tells that
            // a vault was created earlier, so it is to be unlocked; no salt means it has yet to be
            // created.
            if (m_c.read(StandaloneVaultControllerProvider)->loadedStandaloneState()) {
                return {QStringLiteral("standalone")};
            }
            const bool stored = await(m_c.read(SecureStorageProvider)->readStandaloneSalt()).has_value();
            return stored ? screen<StandaloneUnlockRoute>() : screen<StandaloneCreateRoute>();
        }
        // Catches a mode that was not chosen yet as well as a stored value that is neither of the
        // two known ones.
        if (mode != QLatin1String("server")) {
            return screen<VaultModeChooserRoute>();
        }
        const auto& config = m_c.read(ServerConfigProvider)->value();
        // One address is enough, internal or external; a config with neither counts as no setup.
        if (!config || (!config->internalUrl && !config->externalUrl)) {
            return screen<ServerSetupRoute>();
        }
        const auto& state = m_c.read(AuthStateProvider)->state();
        if (state && std::holds_alternative<TwoFactorPendingState>(*state)) {
            return screen<TwoFactorRoute>();
        }
        if (state && std::holds_alternative<SignedInState>(*state)) {
            return m_c.read(LockStateProvider)->isLocked() ? screen<LockRoute>()
                                                           : Decision{QStringLiteral("vault")};
        }
        // Reached with no state at all and with any state other than the two above, so a failed
        // login stays on the login screen.
        return screen<LoginRoute>();
    }
    void update() {
        // decide() may wait for the store, and a change may arrive meanwhile: decide once more.
        if (m_deciding) {
            m_again = true;
            return;
        }
        m_deciding = true;
        Decision next = decide();
        // The flag is cleared before decide() runs, so a change that arrives during this round
        // sets it again and brings another. Only the last decision is shown.
        while (std::exchange(m_again, false)) {
            next = decide();
        }
        m_deciding = false;
        // The same name keeps the page as it is, with its focus and whatever has been typed into
        // it.
        if (next.name == m_shown) {
            return;
        }
        m_shown = next.name;
        QWidget* page = next.make ? next.make(m_w.routes, this) : nullptr;
        if (page == nullptr) {
            page = new QWidget(this);
        }
        // A screen that names itself keeps that name and a plain page gets the decision's;
        // current() searches by it.
        page->setObjectName(page->objectName().isEmpty() ? next.name : page->objectName());
        if (m_page) {
            // Deleted later, not at once, because the change may come from a click that the old
            // page is still handling.
            m_page->deleteLater();
        }
        m_page = page;
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
    }
    const QString& shown() const { return m_shown; }
    // Waits for the page, since most steps finish asynchronously. The pointer is good only until
    // home shows another screen, and it is null if the page is of another type.
    template <typename Screen> Screen* current(const char* name) {
        spinUntil([&] { return m_page && m_page->objectName() == QLatin1String(name); });
        return qobject_cast<Screen*>(m_page.data());
    }

private:
    ProviderContainer& m_c;
    EntryWindow& m_w;
    QStackedLayout* m_stack;
    // Becomes null by itself when the page is deleted, for instance along with its parent.
    QPointer<QWidget> m_page;
    QString m_shown;
    bool m_onboardingDone = false;
    bool m_deciding = false;
    bool m_again = false;
};

struct FirstRun : PeerAccountSuite<FirstRun> {
    static constexpr const char* kEmail = "bob@example.com";
    static constexpr const char* kPassword = "correct horse battery staple";
    AppLanguage language;
    QTemporaryDir dir;
    void SetUp() override {
        language.set("en");
        app_paths::setRootsForTesting(dir.filePath("data"), dir.filePath("tmp"));
    }
    // Runs before the members are destroyed, so the roots no longer point into dir when it is
    // removed.
    void TearDown() override { app_paths::setRootsForTesting({}, {}); }

    // The introduction and the mode choice, the same in both modes.
    void introduceAndChoose(EntryWindow& w, TestHome& home, const char* card) {
        auto* intro = home.current<OnboardingScreen>("OnboardingScreen");
        auto* next = intro->findChild<QPushButton*>("onboardingNext");
        // Three clicks go from the first page to the fourth, and the fourth click finishes the
        // introduction.
        for (int i = 0; i < 4; ++i) {
            QTest::mouseClick(next, Qt::LeftButton);
        }
        // The window's callback only counts, so home has to be told by hand. The count starts at 0
        // in a new window, which makes 1 mean this run.
        spinUntil([&] { return w.onboardingCompletions == 1; });
        home.onboardingDone();
        auto* chooser = home.current<VaultModeChooserScreen>("VaultModeChooserScreen");
        QTest::mouseClick(chooser->findChild<VaultModeOptionCard*>(card), Qt::LeftButton);
    }
};

TEST_F(FirstRun, FromTheIntroductionToAnOpenStandaloneVault) {
    SessionWorld world;
    EntryWindow w(world.c(), *world.clock);
    auto* home = new TestHome(world.c(), w);
    w.onboardingCompletions = 0;
    w.navigator->push(home);
    home->update();
    introduceAndChoose(w, *home, "chooseStandaloneMode");
    EXPECT_EQ(world.store->values.value("vault_mode"), "standalone");

    // A new local vault from its screen, then locked and opened again from the unlock screen.
    auto* create = home->current<StandaloneCreateScreen>("StandaloneCreateScreen");
    typeInto(create->passwordField()->edit(), QString::fromUtf8(kPassword));
    typeInto(create->confirmationField()->edit(), QString::fromUtf8(kPassword));
    QTest::mouseClick(create->createButton(), Qt::LeftButton);
    spinUntil([&] { return home->shown() == "standalone"; }, 30000);
    auto controller = world.c().read(StandaloneVaultControllerProvider);
    // The salt stays stored while the loaded state goes, so decide() now answers with the unlock
    // screen and not with the create screen.
    controller->lockStandaloneVault();
    auto* unlock = home->current<StandaloneUnlockScreen>("StandaloneUnlockScreen");
    typeInto(unlock->passwordEdit(), QString::fromUtf8(kPassword));
    pressEnter(unlock->passwordEdit());
    // Home has moved to the unlock screen in between, so this waits for the second opening and
    // cannot be met by the first.
    spinUntil([&] { return home->shown() == "standalone"; }, 30000);
    EXPECT_TRUE(controller->loadedStandaloneState().has_value());
}

TEST_F(FirstRun, FromTheIntroductionToASignedInLockedAndUnlockedServerVault) {
    // The server is given a pointer to the certificate, so the certificate is declared first and
    // outlives it.
    const TestCertificate cert = makeTestCertificate(dir.path(), "vault");
    FakeVaultServer server(FakeVaultServer::Options{.tls = &cert});
    // The identity answers for the suite's shared account, so the e-mail and password typed at
    // login must be the ones that account was made with.
    FakeIdentity::Account identity;
    identity.email = s_account->email;
    identity.kdf = s_account->kdf;
    identity.passwordHash = s_account->passwordHash;
    identity.protectedKey = s_account->protectedKey;
    identity.twoFactorProviders = {0};
    identity.twoFactorCode = "246810";
    FakeIdentity fakeIdentity(server, identity);
    RecordedSession recorded;
    SessionWorld world(recorded.overrides());
    // decide() reads the config and the session without waiting for them, so both are loaded
    // before home first looks.
    await(world.c().read(ServerConfigProvider)->ready());
    await(world.c().read(AuthStateProvider)->ready());

    EntryWindow w(world.c(), *world.clock);
    auto* home = new TestHome(world.c(), w);
    w.navigator->push(home);
    home->update();
    introduceAndChoose(w, *home, "chooseServerMode");

    auto* setup = home->current<ServerSetupScreen>("ServerSetupScreen");
    EXPECT_TRUE(setup->internalField()->edit()->text().isEmpty());
    typeInto(setup->internalField()->edit(), server.baseUrl());
    typeInto(setup->pinField()->edit(), cert.opensslFingerprint);
    QTest::mouseClick(setup->testButton(), Qt::LeftButton);
    // Saving comes only after the test's result panel has appeared.
    spinUntil([&] { return setup->connectivityPanel() != nullptr; });
    QTest::mouseClick(setup->saveButton(), Qt::LeftButton);

    auto* login = home->current<LoginScreen>("LoginScreen");
    typeInto(login->emailField()->edit(), kEmail);
    typeInto(login->passwordField()->edit(), kPassword);
    pressEnter(login->passwordField()->edit());

    auto* twoStep = home->current<TwoFactorScreen>("TwoFactorScreen");
    // With a single provider there is nothing to choose between, so no chips are offered.
    EXPECT_TRUE(twoStep->methodChips().isEmpty());
    typeInto(twoStep->codeField()->edit(), "246810");
    QTest::mouseClick(twoStep->verifyButton(), Qt::LeftButton);
    // Used only to wait: "vault" is a plain page that home shows once the session is signed in and
    // not locked.
    home->current<QWidget>("vault");
    EXPECT_TRUE(world.c().read(CryptoProvider)->isUnlocked());

    // Locking leaves the session signed in, so home shows the lock screen and not the login.
    world.c().read(LockStateProvider)->lockVault();
    auto* lock = home->current<LockScreen>("LockScreen");
    typeInto(lock->passwordField()->edit(), kPassword);
    pressEnter(lock->passwordField()->edit());
    home->current<QWidget>("vault");
    EXPECT_TRUE(world.c().read(CryptoProvider)->isUnlocked());
    // A lower bound, so the test does not depend on how many tokens the whole run asks for.
    EXPECT_GE(fakeIdentity.tokensIssued(), 1);
}

} // namespace
} // namespace kelvory::test
