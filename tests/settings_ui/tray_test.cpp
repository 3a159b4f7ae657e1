// The tray and the app shell's listeners over the real vault state, lock and settings: which
// favourites the menu lists, its locked form, copying with the 30 s clearing on the manual
// clock, the re-prompt before every copy from a protected item, and the tray setting's life cycle.
#include "shell/app_shell.h"
#include "shell/tray_enabled_notifier.h"
#include "shell/tray_service.h"

#include "settings_fixture.h"

#include "core/enc_string.h"
#include "kit/assets.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// Top to bottom: the key of each entry ("-" for a separator), a favourite's submenu in
// brackets.
QStringList menuKeys(const QMenu* menu) {
    // Flattens the menu so that one comparison checks entries, order and nesting. A favourite with
    // both copy entries becomes "item_login-1[copy_user_login-1,copy_pass_login-1]".
    QStringList keys;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            keys << QStringLiteral("-");
        } else if (QMenu* sub = action->menu()) {
            QStringList inner;
            for (QAction* a : sub->actions()) {
                inner << a->objectName();
            }
            keys << action->objectName() + QStringLiteral("[") + inner.join(QLatin1Char(',')) +
                        QStringLiteral("]");
        } else {
            keys << action->objectName();
        }
    }
    return keys;
}

// The search goes through submenus too, so copy entries are found from the top menu. It gives null
// for a missing key, which tests use to show that an entry is gone.
QAction* entry(const QMenu* menu, const QString& key) {
    return menu->findChild<QAction*>(key);
}

// Runs the tray service inside a shown app shell and works its menu by triggering actions
// directly. The world is built by start rather than SetUp, because some tests need a setting
// stored or a provider replaced before the shell exists. A test then serves items, calls loadVault
// to move the menu from its locked to its unlocked form, and checks the keys, the clipboard, the
// lock or the window.
class Tray : public ::testing::Test {
protected:
    AppLanguage language;
    std::unique_ptr<SettingsWorld> world;
    std::unique_ptr<QMainWindow> window;
    AppShell* shell = nullptr;

    void SetUp() override {
        language.set("en");
        setAssetRoot(QString::fromLocal8Bit(qgetenv("KELVORY_SOURCE_DIR")));
    }
    void TearDown() override {
        // The shell in the window was built on the world's container, so the window goes first.
        // Resetting an empty pointer does nothing, which lets a test call TearDown by hand between
        // two starts.
        window.reset();
        world.reset();
    }
    // The stored pairs go into the world before the shell is created, so the shell's first look at
    // a setting already finds them.
    void start(QMap<QString, QString> stored = {}) {
        world = std::make_unique<SettingsWorld>(std::move(stored));
        window = std::make_unique<QMainWindow>();
        shell = new AppShell(world->c(), new QWidget);
        window->setCentralWidget(shell);
        window->show();
        settle();
    }
    std::shared_ptr<TrayService> tray() { return world->c().read(trayServiceProvider); }
    std::shared_ptr<VaultNotifier> vault() { return world->c().read(VaultStateProvider); }
    // Waits for the load and then for decryption, and settles so that the menu has caught up
    // before a test reads it.
    void loadVault() {
        await(vault()->loadVault());
        await(vault()->whenDecrypted());
        settle();
    }
    // Asks for the menu on each call instead of keeping a pointer. The tray must be on, since
    // there is no menu to walk while it is off.
    QStringList keys() { return menuKeys(tray()->menu()); }
};

TEST_F(Tray, TheMenuListsTheFirstEightFavouriteLoginsThatHaveSomethingToCopy) {
    start();
    SettingsWorld& w = *world;
    OrderedJson ciphers = OrderedJson::array();
    // Never listed: a card, a note, a login in the trash, a login that is no favourite.
    ciphers.push_back(withChanges(w.login(90), {{"id", "card-1"}, {"type", 3}, {"login", nullptr}}));
    ciphers.push_back(withChanges(
        w.login(91), {{"id", "note-1"}, {"type", 2}, {"login", nullptr}, {"secureNote", {{"type", 0}}}}));
    ciphers.push_back(withChanges(w.login(92), {{"deletedDate", "2026-01-03T00:00:00.000Z"}}));
    ciphers.push_back(w.login(93, false));
    // Ten favourites: 2 has no username, 3 has neither text, and 5 asks for the master password,
    // which does not hide it. The cut to eight comes before the check for something to copy, so 9
    // does not move up into the place of 3 and seven submenus remain.
    for (int n = 1; n <= 10; ++n) {
        OrderedJson c = w.login(n);
        if (n == 2) {
            c["login"]["username"] = nullptr;
        }
        if (n == 3) {
            c["login"]["username"] = nullptr;
            c["login"]["password"] = nullptr;
        }
        if (n == 5) {
            c["reprompt"] = 1;
        }
        ciphers.push_back(std::move(c));
    }
    w.serve(ciphers);
    ASSERT_TRUE(eventually([&] { return tray()->isInitialised(); }));
    EXPECT_EQ(keys(), (QStringList{"open", "-", "-", "quit"})) << "not yet loaded: the locked form";

    loadVault();
    // Login 3 is one of the eight but has nothing to copy; logins 9 and 10 are beyond eight.
    EXPECT_EQ(
        keys(),
        (QStringList{"open", "-", "item_login-1[copy_user_login-1,copy_pass_login-1]",
                     "item_login-2[copy_pass_login-2]", "item_login-4[copy_user_login-4,copy_pass_login-4]",
                     "item_login-5[copy_user_login-5,copy_pass_login-5]",
                     "item_login-6[copy_user_login-6,copy_pass_login-6]",
                     "item_login-7[copy_user_login-7,copy_pass_login-7]",
                     "item_login-8[copy_user_login-8,copy_pass_login-8]", "-", "lock", "-", "quit"}));
    const QMenu* menu = tray()->menu();
    EXPECT_EQ(entry(menu, "open")->text(), "Open Kelvory");
    EXPECT_EQ(entry(menu, "lock")->text(), "Lock vault");
    EXPECT_EQ(entry(menu, "quit")->text(), "Quit");
    EXPECT_EQ(entry(menu, "copy_user_login-1")->text(), "Copy username");
    EXPECT_EQ(entry(menu, "copy_pass_login-1")->text(), "Copy password");
    EXPECT_EQ(menu->findChild<QMenu*>("item_login-1")->title(), "Login 1");

    // Every lock brings back the reduced menu, and the next load the favourites.
    world->c().read(LockStateProvider)->lockVault();
    settle();
    EXPECT_EQ(keys(), (QStringList{"open", "-", "-", "quit"}));
    EXPECT_EQ(entry(tray()->menu(), "lock"), nullptr);
}

TEST_F(Tray, AnUnlockedVaultWithoutFavouritesOffersOnlyLock) {
    start();
    // Nothing is served first, so the vault loads without favourites and a disabled placeholder
    // takes the place of the submenus.
    loadVault();
    EXPECT_EQ(keys(), (QStringList{"open", "-", "no_favorites", "-", "lock", "-", "quit"}));
    QAction* none = entry(tray()->menu(), "no_favorites");
    EXPECT_FALSE(none->isEnabled());
    EXPECT_EQ(none->text(), "No favorites");
}

TEST_F(Tray, NamesAreShownAsTypedAndTheLabelsFollowTheLanguage) {
    start();
    // Served names are ciphertext, so the new name must be encrypted with this vault's user key
    // for the load to decrypt it.
    world->serve(OrderedJson::array(
        {withChanges(world->login(1),
                     {{"name", encryptStringWithKey("Fish & Chips", world->vault.userKey).toStdString()}})}));
    loadVault();
    const QMenu* sub = tray()->menu()->findChild<QMenu*>("item_login-1");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->title(), "Fish && Chips") << "& is no shortcut marker";
    // Only the language changes here; the vault is not loaded again, so the menu has to renew its
    // labels by itself.
    language.set("de");
    settle();
    EXPECT_EQ(entry(tray()->menu(), "lock")->text(), AppLocalizations::of(shell)->lockVaultLabel());
    // Without this check the test would also pass if the switch did nothing, since both sides of
    // the comparison above would still be English.
    EXPECT_NE(entry(tray()->menu(), "lock")->text(), "Lock vault");
}

TEST_F(Tray, ACopiedTextIsClearedAfterThirtySecondsUnlessSomethingElseWasCopied) {
    start();
    world->serve(OrderedJson::array({world->login(1), world->login(2)}));
    loadVault();
    FakeClipboard& clip = *world->clipboard;

    entry(tray()->menu(), "copy_pass_login-1")->trigger();
    settle();
    EXPECT_EQ(clip.current, "secret-1");
    EXPECT_TRUE(clip.sensitive);
    // Stops one millisecond short of the limit; the next step of 1 completes the 30,000 ms.
    world->clock->advance(29'999);
    EXPECT_EQ(clip.current, "secret-1");
    world->clock->advance(1);
    EXPECT_EQ(clip.current, "");

    entry(tray()->menu(), "copy_user_login-2")->trigger();
    settle();
    EXPECT_EQ(clip.current, "user2");
    // The other text arrives at 10 s, and the later 20 s bring the clock to the moment the
    // clearing is due. The clipboard then no longer holds the copied username, so it must be left
    // alone.
    world->clock->advance(10'000);
    clip.setText("something else", false);
    world->clock->advance(20'000);
    EXPECT_EQ(clip.current, "something else");
}

TEST_F(Tray, EveryCopyFromAProtectedFavouriteWaitsForTheMasterPassword) {
    start();
    // Only the re-prompt value 1 protects an item, as in the item view; 2 does not.
    world->serve(OrderedJson::array(
        {withChanges(world->login(1), {{"reprompt", 1}}), withChanges(world->login(2), {{"reprompt", 2}})}));
    loadVault();
    FakeClipboard& clip = *world->clipboard;

    // The username is protected just like the password, so both entries go through the same check.
    for (const char* key : {"copy_user_login-1", "copy_pass_login-1"}) {
        SCOPED_TRACE(key);
        // Cleared in each round, so a dialog recorded for the first key cannot satisfy the check
        // for the second.
        world->recorded.calls.clear();
        world->recorded.dialogAnswer = std::nullopt; // the user cancels
        entry(tray()->menu(), key)->trigger();
        settle();
        EXPECT_TRUE(world->recorded.calls.contains("dialog"));
        // Looks at the recorded writes rather than the current text, so a copy that was made and
        // then wiped would show up too.
        EXPECT_TRUE(clip.writes.isEmpty());
    }
    // From here the prompt is answered with success. The copy follows the answer, so the test
    // waits for it.
    world->recorded.dialogAnswer = true;
    entry(tray()->menu(), "copy_user_login-1")->trigger();
    ASSERT_TRUE(eventually([&] { return clip.current == "user1"; }));
    entry(tray()->menu(), "copy_pass_login-1")->trigger();
    ASSERT_TRUE(eventually([&] { return clip.current == "secret-1"; }));

    // Forgets the dialogs of login 1, so the last check speaks for login 2 alone.
    world->recorded.calls.clear();
    entry(tray()->menu(), "copy_user_login-2")->trigger();
    settle();
    EXPECT_EQ(clip.current, "user2");
    entry(tray()->menu(), "copy_pass_login-2")->trigger();
    settle();
    EXPECT_EQ(clip.current, "secret-2");
    EXPECT_FALSE(world->recorded.calls.contains("dialog"));
}

TEST_F(Tray, OpenShowsTheWindowAndLockLocksBeforeShowingIt) {
    start();
    loadVault();
    window->hide();
    entry(tray()->menu(), "open")->trigger();
    EXPECT_TRUE(window->isVisible());

    // Qt counts a minimized window as visible, so this case needs its own check with isMinimized.
    window->showMinimized();
    settle();
    // Emitting the icon's signal by hand stands in for a plain click on it.
    emit tray()->icon()->activated(QSystemTrayIcon::Trigger);
    settle();
    EXPECT_FALSE(window->isMinimized());

    window->hide();
    entry(tray()->menu(), "lock")->trigger();
    settle();
    EXPECT_TRUE(world->c().read(LockStateProvider)->isLocked());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Tray, TheTrayNeverShowsWhileItsSettingLoadsAndFollowsItsSwitch) {
    auto values = std::make_shared<MemorySecretStore>();
    // The read of tray_enabled stays pending until release is called, which holds the setting in
    // its loading state long enough to look at it.
    auto held = std::make_shared<HeldStore>(values);
    held->heldKey = "tray_enabled";
    auto setting = std::make_shared<TrayEnabledNotifier>(std::make_shared<SecureStorage>(held));
    // Built by hand instead of through start, because the held setting has to replace the
    // provider's own before the shell is created.
    world = std::make_unique<SettingsWorld>(
        QMap<QString, QString>{},
        std::vector<ProviderOverride>{ProviderOverride::withValue(trayEnabledProvider, setting)});
    window = std::make_unique<QMainWindow>();
    shell = new AppShell(world->c(), new QWidget);
    window->setCentralWidget(shell);
    window->show();
    // A real wait gives the shell time to put up a tray too early, if it were going to.
    QTest::qWait(50);
    EXPECT_TRUE(setting->isLoading());
    EXPECT_FALSE(tray()->isInitialised()) << "loading is not on";

    held->release();
    ASSERT_TRUE(eventually([&] { return tray()->isInitialised(); })) << "nothing stored means on";
    const QSystemTrayIcon* first = tray()->icon();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->toolTip(), "Kelvory");

    await(setting->set(false));
    settle();
    EXPECT_EQ(values->values.value("tray_enabled"), "false");
    EXPECT_FALSE(tray()->isInitialised());
    // Turning the setting off must remove the icon object, not merely hide it.
    EXPECT_TRUE(tray()->findChildren<QSystemTrayIcon*>().isEmpty());

    // On again: one icon, whose lock entry still locks the server vault.
    await(setting->set(true));
    settle();
    EXPECT_EQ(values->values.value("tray_enabled"), "true");
    ASSERT_TRUE(tray()->isInitialised());
    // A leftover icon from the first round would make this two.
    EXPECT_EQ(tray()->findChildren<QSystemTrayIcon*>().size(), 1);
    await(vault()->loadVault());
    settle();
    entry(tray()->menu(), "lock")->trigger();
    EXPECT_TRUE(world->c().read(LockStateProvider)->isLocked());
}

TEST_F(Tray, TurnedOffAtStartThereIsNoTrayAndTheShellStillFollowsTheVault) {
    start({{"tray_enabled", "false"}});
    // The load changes the vault state while there is no menu to rebuild, and the shell has to
    // cope with that.
    loadVault();
    EXPECT_FALSE(tray()->isInitialised());
    EXPECT_EQ(tray()->menu(), nullptr);
    // A stored text other than exactly "false" is on.
    TearDown();
    // A fresh world and shell are needed, because this checks what a stored text means at start.
    start({{"tray_enabled", "no"}});
    ASSERT_TRUE(eventually([&] { return tray()->isInitialised(); }));
}

TEST_F(Tray, ACopyForAnItemNoLongerInTheMenuDoesNothing) {
    start();
    world->serve(OrderedJson::array({world->login(1)}));
    loadVault();
    // The handler is called directly with keys that must copy nothing: an item the vault does not
    // have, a submenu's own key, and the placeholder, which is not in this menu.
    tray()->onMenuItemClick("copy_pass_login-404");
    tray()->onMenuItemClick("item_login-1");
    tray()->onMenuItemClick("no_favorites");
    settle();
    EXPECT_TRUE(world->clipboard->writes.isEmpty());
}

} // namespace
} // namespace kelvory::test
