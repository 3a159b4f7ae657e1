// The vault home's keyboard shortcuts, typed with QTest into the real home over the real vault
// state and lock, and the help dialog they open.
#include "shell/home_shortcuts.h"
#include "shell/vault_home_shell.h"

#include "settings_fixture.h"

#include "kit/search_controller.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QDialog>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// Puts a real home page into a shown, active window over a served vault of three logins. SetUp
// returns only after the first sync has arrived and the vault is decrypted, so a test starts from
// a sync count of one and a loaded state. Tests type through press and read the effect from the
// vault state, the lock, the navigator or the sync counter.
class Shortcuts : public ::testing::Test {
protected:
    AppLanguage language;
    std::unique_ptr<SettingsWorld> world;
    std::unique_ptr<QMainWindow> window;
    Navigator* navigator = nullptr;
    VaultHomeShell* home = nullptr;

    void SetUp() override {
        language.set("en");
        world = std::make_unique<SettingsWorld>();
        world->serve(OrderedJson::array({world->login(1), world->login(2), world->login(3)}));
        auto& routes = *world->c().read(routeRegistryProvider);
        addPlaceholderRoutes(routes);
        window = std::make_unique<QMainWindow>();
        navigator = new Navigator;
        navigator->setRoutes(&routes);
        window->setCentralWidget(navigator);
        home = new VaultHomeShell(world->c());
        navigator->push(home);
        window->resize(1000, 700);
        window->show();
        window->activateWindow();
        // Keyboard focus and shortcuts depend on an active window, so nothing may be typed before
        // this wait succeeds.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The exact count of one matters: later sync checks count on from it.
        ASSERT_TRUE(eventually([&] { return world->syncRequests() == 1 && loaded() != nullptr; }));
        await(vault()->whenDecrypted());
    }
    void TearDown() override {
        // The window goes first, because the home inside it was built on the world's container. It
        // takes the navigator with it, so the raw pointers are stale from here on.
        window.reset();
        world.reset();
    }
    std::shared_ptr<VaultNotifier> vault() { return world->c().read(VaultStateProvider); }
    // Gives null for a state other than loaded. The local copy keeps the variant alive while
    // get_if points into it.
    LoadedStatePtr loaded() {
        const VaultState s = vault()->state();
        const auto* l = std::get_if<LoadedStatePtr>(&s);
        return l ? *l : nullptr;
    }
    // What the window manager does when a dialog closes: the window is active again and its
    // focus back where it was.
    void backToWindow() {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Types into whatever holds the focus, as a user would, and falls back to the window when
    // nothing does. It settles afterwards so that a test can assert at once.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        static_cast<Qt::Key>(key), modifiers);
        settle();
    }
};

TEST_F(Shortcuts, TheHomeHasTheFocusSoTheShortcutsWorkWithoutAClick) {
    EXPECT_TRUE(home->hasFocus() || home->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(Shortcuts, SearchAnswersCtrlAndMetaButNotAnExtraModifier) {
    // The spy's count only grows, so a final count still at two proves that the last three presses
    // asked for nothing.
    QSignalSpy focus(home->searchController(), &SearchController::focusRequested);
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(focus.count(), 1);
    press(Qt::Key_F, Qt::MetaModifier);
    EXPECT_EQ(focus.count(), 2);
    press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    press(Qt::Key_F);
    EXPECT_EQ(focus.count(), 2);
}

TEST_F(Shortcuts, SyncRunsOnEveryPressAndLockLocks) {
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_R, Qt::ControlModifier);
        // SetUp accounts for request one, so the presses bring the total to 2, 3 and 4. Waiting
        // for reloading to end keeps the next press from landing in a sync that is still running.
        ASSERT_TRUE(eventually([&] { return world->syncRequests() == 2 + i && !loaded()->reloading; }));
    }
    press(Qt::Key_R, Qt::MetaModifier);
    ASSERT_TRUE(eventually([&] { return world->syncRequests() == 5; }));
    // Held down, the key repeats the sync.
    for (QShortcut* s : home->shortcuts()->shortcuts()) {
        EXPECT_TRUE(s->autoRepeat()) << s->key().toString().toStdString();
    }
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(world->c().read(LockStateProvider)->isLocked());
}

TEST_F(Shortcuts, EscapeLeavesTheSelectionFirstThenClosesTheDetail) {
    // An open detail and a selection of two other items exist together, so the first Escape has to
    // choose between them.
    await(vault()->loadItemDetail(QStringLiteral("login-1")));
    vault()->filters().toggleSelection("login-2");
    vault()->filters().toggleSelection("login-3");
    settle();
    ASSERT_EQ(loaded()->selectedIds.size(), 2);
    press(Qt::Key_Escape);
    EXPECT_TRUE(loaded()->selectedIds.isEmpty());
    EXPECT_EQ(loaded()->selectedItemId, QStringLiteral("login-1")) << "the detail stays";
    press(Qt::Key_Escape);
    // With the selection already empty, the second Escape reaches the detail.
    ASSERT_TRUE(eventually([&] { return !loaded()->selectedItemId.has_value(); }));
}

TEST_F(Shortcuts, NewItemOpensTheChooserButNotOverAnOpenDialog) {
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(navigator->openDialogCount(), 1);
    auto* chooser = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->objectName(), "newItemTypeChooser");
    // The key goes straight to the chooser, which is modal and has the input. A second chooser
    // would raise the count to two.
    QTest::keyClick(chooser, Qt::Key_N, Qt::ControlModifier);
    settle();
    EXPECT_EQ(navigator->openDialogCount(), 1);
    navigator->closeDialogs();
    settle();
    backToWindow();
    press(Qt::Key_N, Qt::MetaModifier);
    EXPECT_EQ(navigator->openDialogCount(), 1);
}

TEST_F(Shortcuts, ShiftSlashAndShiftQuestionMarkBothOpenTheHelp) {
    // Shift with the slash key may be reported as either key code, depending on platform and
    // layout, so both are tried.
    for (const int key : {int(Qt::Key_Slash), int(Qt::Key_Question)}) {
        press(key, Qt::ShiftModifier);
        ASSERT_EQ(navigator->openDialogCount(), 1) << key;
        auto* help = qobject_cast<ShortcutsHelpDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(help, nullptr);
        // Comparing the whole list fixes the order of the rows as well as their texts.
        EXPECT_EQ(help->rows(), (QList<QPair<QString, QString>>{{"Ctrl+F", "Focus search bar"},
                                                                {"Ctrl+N", "New item"},
                                                                {"Ctrl+R", "Sync vault"},
                                                                {"Ctrl+L", "Lock vault"},
                                                                {"Esc", "Clear selection / deselect"},
                                                                {"⇧+?", "Show shortcuts"}}));
        auto* close = help->findChild<QPushButton*>("shortcutsHelpClose");
        EXPECT_EQ(close->text(), "Cancel");
        QTest::mouseClick(close, Qt::LeftButton);
        // The count must be back at zero before the next round, or the old dialog could pass for
        // the new one.
        ASSERT_TRUE(eventually([&] { return navigator->openDialogCount() == 0; }));
        backToWindow();
    }
}

TEST_F(Shortcuts, NothingAnswersOnAPagePushedAboveTheHome) {
    navigator->push(SettingsRoute{});
    settle();
    // Taken after the push, so a request made while the settings page opens is not blamed on the
    // shortcut.
    const int syncs = world->syncRequests();
    press(Qt::Key_R, Qt::ControlModifier);
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(world->syncRequests(), syncs);
    EXPECT_FALSE(world->c().read(LockStateProvider)->isLocked());
}

} // namespace
} // namespace kelvory::test
