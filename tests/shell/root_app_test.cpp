/*
 * Runs the root app in a main window over a fake store and a hand-driven clock, and checks how
 * settings, locking and window events reach the theme, the language, the navigator and the
 * session. Each test builds a RootFixture, whose container is shared by the app and the test, so a
 * change made through a provider can be observed in the app. Stored settings arrive late, so tests
 * that depend on them first wait for settingsLoaded().
 */
#include "shell/root_app.h"

#include "shell/app_shell.h"
#include "shell/home_router.h"
#include "shell/locale_notifier.h"
#include "shell/theme_mode_notifier.h"

#include "kit/navigator.h"
#include "kit/theme.h"
#include "l10n/localization_scope.h"

#include "session/auth/activity_tracker.h"
#include "session/auth/lock_notifier.h"
#include "tests/session/session_fixture.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/await.h"
#include "tests/support/unlocked_vault.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

using namespace kelvory;
using test::ShellWorld;
using test::waitFor;

namespace {

// The root app in a window, over a store that answers on a later turn of the event loop.
struct RootFixture {
    // Members are destroyed in reverse order: the root app goes first, then the scope, window and
    // container it was given, and the world with its values and clock last.
    ShellWorld world;
    std::shared_ptr<SecureStorage> deferred;
    std::unique_ptr<ProviderContainer> container;
    QMainWindow window;
    LocalizationScope scope{qApp};
    std::unique_ptr<RootApp> root;

    // The deferred store reads the same values that stored seeds, so the delay changes when a
    // setting arrives, not what it holds. device stands for the system's locale, and the device's
    // brightness is fixed to light.
    RootFixture(QMap<QString, QString> stored, std::optional<QLocale> device,
                std::vector<ProviderOverride> overrides = {})
        : world(std::move(stored)), deferred(std::make_shared<SecureStorage>(
                                        std::make_shared<test::DeferredSecretStore>(world.values))) {
        overrides.push_back(ProviderOverride::withValue(SecureStorageProvider, deferred));
        for (auto& o : manualClockOverrides(world.clock)) {
            overrides.push_back(std::move(o));
        }
        // The overrides are moved into the container here, so the store and clock have to be in
        // the list by now.
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        addPlaceholderRoutes(*container->read(routeRegistryProvider));
        DeviceSettings settings{[device] { return device; }, Brightness::light};
        root = std::make_unique<RootApp>(*container, window, scope, settings);
    }
    // Reads still on their way finish while the store is alive.
    ~RootFixture() { QTest::qWait(20); }
    // The lock cleans the temporary folder on a worker; its task ends before the test does.
    void settleLockChores() { QTest::qWait(300); }
    bool settingsLoaded() {
        return !container->read(themeModeProvider)->isLoading() &&
               !container->read(localeProvider)->isLoading();
    }
};

} // namespace

TEST(RootApp, darkUntilTheStoredModeHasLoadedThenTheStoredMode) {
    RootFixture app({{QStringLiteral("theme_mode"), QStringLiteral("light")}},
                    QLocale(QStringLiteral("en_GB")));
    EXPECT_EQ(Theme::instance().brightness(), Brightness::dark) << "while the mode loads";
    ASSERT_TRUE(waitFor([&] { return app.settingsLoaded(); }));
    EXPECT_EQ(Theme::instance().brightness(), Brightness::light);

    // The stored mode and the device's brightness are both light, so going to dark in between is
    // what gives the system check below something to prove.
    test::await(app.container->read(themeModeProvider)->set(ThemeMode::dark));
    EXPECT_EQ(Theme::instance().brightness(), Brightness::dark) << "a change shows at once";
    test::await(app.container->read(themeModeProvider)->set(ThemeMode::system));
    EXPECT_EQ(Theme::instance().brightness(), Brightness::light) << "system: the device's brightness";
}

TEST(RootApp, theStoredLanguageWinsThenTheDevicesThenEnglish) {
    struct Case {
        std::optional<QString> stored;
        std::optional<QLocale> device;
        Language expected;
    };
    // The region plays no part in the match: de_AT gives de and pt_BR gives pt. ja_JP falls to
    // English, as does a missing device locale, and a stored it beats a French device.
    const std::vector<Case> cases = {
        {std::nullopt, QLocale(QStringLiteral("de_AT")), Language::de},
        {std::nullopt, QLocale(QStringLiteral("ja_JP")), Language::en},
        {std::nullopt, std::nullopt, Language::en},
        {QStringLiteral("it"), QLocale(QStringLiteral("fr_FR")), Language::it},
        {std::nullopt, QLocale(QStringLiteral("pt_BR")), Language::pt},
    };
    for (const Case& c : cases) {
        QMap<QString, QString> stored;
        if (c.stored) {
            stored.insert(QStringLiteral("preferred_locale"), *c.stored);
        }
        RootFixture app(stored, c.device);
        ASSERT_TRUE(waitFor([&] { return app.settingsLoaded(); }));
        EXPECT_EQ(app.scope.language(), c.expected) << c.stored.value_or(QStringLiteral("-")).toStdString();
    }
}

TEST(RootApp, choosingALanguageReappliesTheCatalogueAtOnce) {
    RootFixture app({}, QLocale(QStringLiteral("en_US")));
    ASSERT_TRUE(waitFor([&] { return app.settingsLoaded(); }));
    EXPECT_EQ(app.scope.language(), Language::en);
    test::await(app.container->read(localeProvider)->set(QStringLiteral("fr")));
    EXPECT_EQ(app.scope.language(), Language::fr);
    // Null removes the choice, so the language returns to that of the device, en_US, and does not
    // stay French.
    test::await(app.container->read(localeProvider)->set(std::nullopt));
    EXPECT_EQ(app.scope.language(), Language::en);
}

TEST(RootApp, theHomeIsTheNavigatorsFirstPageAndALockClosesEverythingAboveIt) {
    // An unlocked server vault.
    auto keys = std::make_shared<test::UnlockedVault>();
    // This shared_ptr points at keys->store but shares ownership of the whole UnlockedVault, so
    // the store cannot outlive the object it is part of.
    RootFixture app(
        {}, QLocale(QStringLiteral("en_US")),
        {ProviderOverride::withValue(CryptoProvider, std::shared_ptr<Crypto>(keys, &keys->store))});
    Navigator& nav = app.root->navigator();
    ASSERT_EQ(nav.depth(), 1);
    auto* shell = qobject_cast<AppShell*>(nav.page(0));
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->child(), &app.root->router());

    nav.push(SettingsRoute{});
    auto* dialog = new QDialog;
    nav.openDialog(dialog);
    // Depth counts pages: the home and the settings page make 2, while the dialog shows up in
    // openDialogCount() instead.
    ASSERT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.currentPage()->objectName(), routeName<SettingsRoute>());

    auto lock = app.container->read(LockStateProvider);
    ASSERT_FALSE(lock->isLocked());
    lock->lockVault();
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(nav.openDialogCount(), 0);
    app.settleLockChores();
}

namespace {
// Counts the cancels a check of the platform receives.
class CancelCountingLocalAuth final : public LocalAuth {
public:
    int cancels = 0;
    QCoro::Task<QStringList> availableBiometrics() override { co_return QStringList{}; }
    QCoro::Task<bool> authenticate(QString, BiometricRequestOptions) override { co_return false; }
    void cancel() override { ++cancels; }
};
} // namespace

TEST(RootApp, closingTheWindowCancelsARunningBiometricCheck) {
    auto localAuth = std::make_shared<CancelCountingLocalAuth>();
    RootFixture f({}, std::nullopt, {ProviderOverride::withValue<LocalAuth>(LocalAuthProvider, localAuth)});
    f.window.show();
    // Showing the window must not cancel anything itself, so the one cancel counted after close()
    // belongs to the closing.
    EXPECT_EQ(localAuth->cancels, 0);
    f.window.close();
    EXPECT_EQ(localAuth->cancels, 1);
    // What showing the window started (the idle check's reads of the deferred store) ends
    // before the fixture goes.
    QTest::qWait(100);
}

TEST(RootApp, aKeyPressInTheWindowCountsAsActivityAsAPointerPressDoes) {
    RootFixture app({}, QLocale(QStringLiteral("en_US")));
    auto* field = new QLineEdit(&app.window);
    const DateTime start = app.root->activityTracker().lastActivity();
    app.world.clock->advance(30'000);
    QTest::keyClick(field, Qt::Key_A);
    // The clock advances in milliseconds and the difference is in microseconds: 30'000 ms is
    // 30'000'000. start keeps the first reading, so the pointer press another 30 seconds later
    // gives 60'000'000.
    EXPECT_EQ(app.root->activityTracker().lastActivity().microsSinceEpoch() - start.microsSinceEpoch(),
              30'000'000);
    app.world.clock->advance(30'000);
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_EQ(app.root->activityTracker().lastActivity().microsSinceEpoch() - start.microsSinceEpoch(),
              60'000'000);
}
