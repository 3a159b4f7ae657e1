// The standalone vault's home in the app as the program starts it, by keyboard alone: its
// widgets are made while pages come and go in the main window, so the window's own focus chain
// is not the order they show in.
#include "tests/kit/keyboard_walks.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/started_app.h"

#include "shell/standalone/standalone_item_list.h"
#include "shell/standalone/standalone_item_model.h"
#include "shell/standalone/standalone_sidebar.h"
#include "shell/standalone/standalone_vault_screen.h"

#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "tests/core/standalone_fixture.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Runs the event loop until the condition holds, for a key derivation's while.
template <typename F> bool waitLong(F condition) {
    for (int i = 0; i < 30 && !condition(); ++i) {
        waitFor(condition);
    }
    return condition();
}

TEST(VaultKeysInApp, TabRunsThroughTheStandaloneHomesRegionsWithAndWithoutAChosenItem) {
    StartedApp app({{"onboarding_done", "true"}, {"vault_mode", "standalone"}});
    app.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window));
    await(
        app.c().read(StandaloneUnlockNotifierProvider)->createStandaloneVault(QStringLiteral("password 1")));
    ASSERT_TRUE(waitLong([&] { return app.screen() == HomeScreen::standaloneVault; }));
    auto controller = app.c().read(StandaloneVaultControllerProvider);
    for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
        await(controller->saveStandaloneItem(noteItem({}, QString::fromLatin1(name), QStringLiteral("n"))));
    }
    auto* screen = app.window.findChild<StandaloneVaultScreen*>();
    ASSERT_NE(screen, nullptr);
    QListView* view = screen->list()->view();
    ASSERT_TRUE(waitLong([&] { return view->model()->rowCount() >= 3; }));
    auto* search = screen->list()->findChild<QLineEdit*>(QStringLiteral("standaloneSearchField"));
    ASSERT_NE(search, nullptr);
    QWidget* add = screen->sidebar()->findChild<QWidget*>(QStringLiteral("standaloneAddItemButton"));
    // A save chooses the item saved: the vault as it opens, with nothing chosen.
    controller->selectStandaloneItem(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return screen->detailPane()->itemPage() == nullptr; }));

    // Nothing chosen: Tab leaves the list for the sidebar and comes round to the search.
    EXPECT_EQ(regionWalkProblems(search, {screen->sidebar(), screen->list()}, {view, add}).toStdString(), "");
    // Down in the list chooses the first item; the item page joins the round.
    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_Down);
    ASSERT_TRUE(waitLong([&] { return screen->detailPane()->itemPage() != nullptr; }));
    EXPECT_EQ(controller->loadedStandaloneState()->selectedItemId,
              view->model()->index(0, 0).data(StandaloneItemListModel::IdRole).toString());
    EXPECT_EQ(
        regionWalkProblems(search, {screen->sidebar(), screen->list(), screen->detailPane()}, {view, add})
            .toStdString(),
        "");
}

} // namespace
