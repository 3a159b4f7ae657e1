// The wide standalone home by keyboard alone: one Tab order through the sidebar, the list's
// column and the real item page, and round again; the list's keys choose rows as a click does,
// and the current row shows a focus ring while the list has the focus.
#include "standalone_ui_fixture.h"

#include "tests/kit/keyboard_walks.h"

#include "shell/standalone/standalone_item_list.h"
#include "shell/standalone/standalone_item_model.h"
#include "shell/standalone/standalone_sidebar.h"

#include <QLineEdit>
#include <QListView>
#include <QToolButton>

namespace kelvory::test {
namespace {

QList<VaultItem> namedLogins(const QStringList& names) {
    QList<VaultItem> items;
    for (qsizetype i = 0; i < names.size(); ++i) {
        items << loginItem(QStringLiteral("Id-%1").arg(i), names[i]);
    }
    return items;
}

QString chosen(StandaloneUiWorld& w) {
    return w.loaded().selectedItemId.value_or(QString());
}

TEST(StandaloneKeyboard, TabGoesThroughSidebarListAndItemPageAndRoundAgain) {
    StandaloneUiWorld w;
    w.open(namedLogins({"Alpha", "Bravo"}));
    QListView* view = w.screen->list()->view();
    auto* search = w.screen->list()->findChild<QLineEdit*>(QStringLiteral("standaloneSearchField"));
    ASSERT_NE(search, nullptr);
    // Nothing chosen yet: the item pane shows no item, and the list is no trap.
    EXPECT_EQ(regionWalkProblems(
                  search, {w.screen->sidebar(), w.screen->list()},
                  {static_cast<QWidget*>(view),
                   w.screen->sidebar()->findChild<QWidget*>(QStringLiteral("standaloneAddItemButton"))}),
              QString());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(0, 0)).center());
    settle();
    QWidget* page = w.screen->detailPane()->itemPage();
    ASSERT_NE(page, nullptr);
    const QList<QWidget*> regions{w.screen->sidebar(), w.screen->list(), w.screen->detailPane()};
    EXPECT_EQ(regionWalkProblems(
                  search, regions,
                  {static_cast<QWidget*>(view), page->findChild<QWidget*>(QStringLiteral("deleteButton")),
                   w.screen->sidebar()->findChild<QWidget*>(QStringLiteral("standaloneAddItemButton")),
                   w.screen->sidebar()->findChild<QWidget*>(QStringLiteral("filterAll"))}),
              QString());
}

TEST(StandaloneKeyboard, ArrowsHomeEndEnterAndALetterChooseRowsAndTheCurrentOneShowsAFocusRing) {
    StandaloneUiWorld w;
    w.open(namedLogins({"Alpha", "Bravo", "Charlie", "Delta"}));
    QListView* view = w.screen->list()->view();
    ASSERT_TRUE(chosen(w).isEmpty());
    view->setFocus(Qt::TabFocusReason);
    settle();
    const auto press = [&](int key) {
        QTest::keyClick(view, static_cast<Qt::Key>(key));
        settle();
        return w.loaded().items.isEmpty() ? QString() : chosen(w);
    };
    const auto idOfRow = [&](int row) {
        return view->model()->index(row, 0).data(StandaloneItemListModel::IdRole).toString();
    };
    const int last = view->model()->rowCount() - 1;
    ASSERT_GE(last, 3);
    EXPECT_EQ(press(Qt::Key_Down), idOfRow(0)); // nothing chosen: the first row
    EXPECT_EQ(press(Qt::Key_Down), idOfRow(1));
    EXPECT_EQ(press(Qt::Key_Up), idOfRow(0));
    EXPECT_EQ(press(Qt::Key_End), idOfRow(last));
    EXPECT_EQ(press(Qt::Key_Home), idOfRow(0));
    // Enter opens the current row, as a click does.
    view->setCurrentIndex(view->model()->index(1, 0));
    EXPECT_EQ(press(Qt::Key_Return), idOfRow(1));
    EXPECT_EQ(press(Qt::Key_C), QStringLiteral("Id-2")); // "Charlie"
    EXPECT_EQ(w.navigator->depth(), 1);
    // The focus ring shows on the current row while the list has the focus, and only then.
    const QRect row = view->visualRect(view->currentIndex());
    const QImage focused = view->viewport()->grab(row).toImage();
    w.screen->list()->findChild<QLineEdit*>(QStringLiteral("standaloneSearchField"))->setFocus();
    settle();
    EXPECT_NE(focused, view->viewport()->grab(row).toImage());
}

TEST(StandaloneKeyboard, EveryStopOfTheHomeHasANameAndASizeWithAndWithoutFolders) {
    StandaloneUiWorld w;
    w.open(namedLogins({"Alpha"}));
    EXPECT_EQ(strayStops(w.screen), QString()); // no folder: the empty folder list is no stop
    await(w.controller().createStandaloneFolder(QStringLiteral("Work")));
    settle();
    EXPECT_EQ(strayStops(w.screen), QString());
    auto* folders = w.screen->sidebar()->findChild<QWidget*>(QStringLiteral("standaloneFolders"));
    ASSERT_NE(folders, nullptr);
    EXPECT_TRUE(folders->focusPolicy() & Qt::TabFocus);
}

} // namespace
} // namespace kelvory::test
