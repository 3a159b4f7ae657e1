// The standalone vault's home over the real controller on a private database: the list's model
// following states, paging by scrolling, the sidebar's filters, both layouts and the dialogs.
#include "standalone_ui_fixture.h"

#include "tests/support/held_pool.h"

#include "kit/widgets/folder_tree_view.h"
#include "shell/item/standalone_item_page.h"
#include "shell/standalone/add_item_menu_button.h"
#include "shell/standalone/new_folder_dialog.h"
#include "shell/standalone/standalone_item_list.h"
#include "shell/standalone/standalone_item_model.h"
#include "shell/standalone/standalone_nav_tile.h"
#include "shell/standalone/standalone_sidebar.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

namespace kelvory::test {
namespace {

QList<VaultItem> logins(int count, const QString& prefix = "Site") {
    QList<VaultItem> items;
    for (int i = 0; i < count; ++i) {
        items << loginItem(QStringLiteral("%1-%2").arg(prefix).arg(i, 4, 10, QLatin1Char('0')),
                           QStringLiteral("%1 %2").arg(prefix).arg(i));
    }
    return items;
}

// Whether anything besides one flat colour is painted in an area of a widget.
bool paintsIn(QWidget* widget, const QRect& area) {
    const QImage image = widget->grab(area).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0)) {
                return true;
            }
        }
    }
    return false;
}

QStringList shownNames(const StandaloneItemListModel& model) {
    QStringList names;
    for (int row = 0; row < model.itemCount(); ++row) {
        names << model.itemAt(row)->name;
    }
    return names;
}

TEST(StandaloneModel, FollowsAStateWithTheSmallestChange) {
    StandaloneUiWorld w;
    w.open(logins(3));
    StandaloneItemListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setState(w.loaded());
    ASSERT_EQ(model.rowCount(), 3);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    const auto changedRows = [&] {
        QSet<int> rows;
        for (const QList<QVariant>& signal : changed) {
            for (int row = signal[0].toModelIndex().row(); row <= signal[1].toModelIndex().row(); ++row) {
                rows.insert(row);
            }
        }
        changed.clear();
        return rows;
    };

    // A favourite replaces one item (and selects it, as every save does): that row is painted again.
    VaultItem edited = *w.loaded().items[1];
    edited.favorite = true;
    await(w.controller().saveStandaloneItem(edited));
    model.setState(w.loaded());
    EXPECT_EQ(changedRows(), QSet<int>{1});
    EXPECT_TRUE(model.index(1).data(StandaloneItemListModel::SelectedRole).toBool());
    // A new item (no id yet: the controller gives it one) stands first: one row inserted at
    // the top.
    await(w.controller().saveStandaloneItem(loginItem(QString(), "Newest")));
    model.setState(w.loaded());
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(model.itemAt(0)->name, "Newest");
    // A selection repaints the row it leaves and the row it lands on.
    changedRows();
    w.controller().selectStandaloneItem(model.itemAt(3)->id);
    model.setState(w.loaded());
    EXPECT_EQ(changedRows(), (QSet<int>{0, 3}));
    // A deleted item is one removal.
    await(w.controller().deleteStandaloneItem(w.loaded().items[2]->id));
    model.setState(w.loaded());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(resets.count(), 0);
    // A search is a new list.
    await(w.controller().setStandaloneSearch("newest"));
    model.setState(w.loaded());
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(shownNames(model), QStringList{"Newest"});
}

TEST(StandaloneList, PagesLoadOnlyWhenScrolledNearTheEndAndEndWithAProgressRow) {
    StandaloneUiWorld w;
    w.open(logins(StandaloneVaultController::kPageSize + 50));
    StandaloneItemList* list = w.screen->list();
    StandaloneItemListModel* model = list->model();
    ASSERT_TRUE(w.loaded().hasMore);
    EXPECT_EQ(model->itemCount(), StandaloneVaultController::kPageSize);
    EXPECT_TRUE(model->hasProgressRow());
    QScrollBar* bar = list->view()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), StandaloneItemList::kLoadAheadPixels);
    bar->setValue(bar->maximum() - StandaloneItemList::kLoadAheadPixels - 1);
    settle();
    EXPECT_EQ(w.loaded().items.size(), StandaloneVaultController::kPageSize);
    bar->setValue(bar->maximum() - StandaloneItemList::kLoadAheadPixels);
    WAIT_FOR(w.loaded().items.size() == StandaloneVaultController::kPageSize + 50);
    settle();
    EXPECT_FALSE(w.loaded().hasMore);
    EXPECT_EQ(model->itemCount(), StandaloneVaultController::kPageSize + 50);
    EXPECT_FALSE(model->hasProgressRow());
}

TEST(StandaloneList, AShortFilteredListKeepsItsProgressRowAndSaysWhyItIsEmpty) {
    StandaloneUiWorld w;
    QList<VaultItem> items = logins(StandaloneVaultController::kPageSize + 1);
    items.first().folderId = QStringLiteral("f1");
    w.open(items);
    StandaloneItemList* list = w.screen->list();
    // The oldest item, with a folder, is beyond the first page: no folder-less filter hides it.
    w.screen->sidebar()->tile("filterNoFolder")->click();
    settle();
    EXPECT_TRUE(list->model()->hasProgressRow());
    EXPECT_EQ(w.loaded().items.size(),
              StandaloneVaultController::kPageSize); // nothing scrolled, nothing loaded

    w.screen->sidebar()->tile("filterType_2")->click(); // cards: none among the loaded items
    settle();
    EXPECT_FALSE(list->showsList());
    EXPECT_EQ(list->emptyHint()->text(), "Vault is empty");
    QTest::keyClicks(list->searchField(), "zzz");
    WAIT_FOR(!w.loaded().indexing); // a search covers every row once the index is whole
    settle();
    EXPECT_EQ(list->emptyHint()->text(), "No items match your search");
    EXPECT_TRUE(list->stillSearching()->isHidden());
}

// A keystroke while the search index still fills lists what it found so far and says that it
// is still searching, as a line over the rows or, when nothing is found yet, as the empty
// list's text; once the index is whole both go without another keystroke, and the rows beyond
// the first page are found. Nothing waits for the fill.
TEST(StandaloneList, AKeystrokeBeforeTheIndexIsWholeShowsWhatWasFoundAndThatItIsStillSearching) {
    StandaloneUiWorld w;
    QList<VaultItem> items;
    for (int i = 0; i < StandaloneVaultController::kPageSize + 40; ++i) {
        items << loginItem(QStringLiteral("id-%1").arg(i),
                           QStringLiteral("Site %1").arg(i, 4, 10, QLatin1Char('0')));
    }
    // Saved oldest first: the first page holds "Site 0040" to "Site 0239".
    w.open(items);
    StandaloneItemList* list = w.screen->list();
    const auto type = [&](const QString& query) {
        list->searchField()->clear();
        QTest::keyClicks(list->searchField(), query);
        settle();
    };
    // Qt's raster engine fills large areas on the thread pool and waits for it: nothing is
    // painted while the pool is held.
    w.window.hide();
    {
        HeldPool held; // the fill's workers wait: the index holds the first page only
        await(w.controller().loadStandaloneVault());
        settle();
        ASSERT_TRUE(w.loaded().indexing);
        type("site 000"); // "Site 0000" to "Site 0009": beyond the first page
        EXPECT_EQ(list->model()->itemCount(), 0);
        EXPECT_FALSE(list->showsList());
        EXPECT_EQ(list->emptyHint()->text(), "Still searching…");
        EXPECT_TRUE(list->stillSearching()->isHidden());

        type("site 02"); // "Site 0200" to "Site 0239": on the first page
        EXPECT_EQ(list->model()->itemCount(), 40);
        EXPECT_TRUE(list->showsList());
        EXPECT_FALSE(list->stillSearching()->isHidden());
        EXPECT_EQ(list->stillSearching()->text(), "Still searching…");
    }
    w.window.show();
    WAIT_FOR(!w.loaded().indexing);
    settle();
    EXPECT_EQ(list->model()->itemCount(), 40);
    EXPECT_FALSE(list->stillSearching()->isVisible());
    EXPECT_FALSE(list->model()->hasProgressRow()); // the search covers every row: nothing to page

    type("site 000");
    EXPECT_EQ(list->model()->itemCount(), 10);
    EXPECT_FALSE(list->stillSearching()->isVisible());
    EXPECT_EQ(w.loaded().items.size(), StandaloneVaultController::kPageSize); // the pages stay as they were
    type("site 9");
    EXPECT_FALSE(list->showsList());
    EXPECT_EQ(list->emptyHint()->text(), "No items match your search");
}

TEST(StandaloneSidebar, EachFilterClearsTheOtherAndTheSelection) {
    StandaloneUiWorld w;
    await(w.controller().createStandaloneFolder("Work"));
    const QString folder = w.loaded().folders.first().id;
    QList<VaultItem> items = logins(2);
    items[0].folderId = folder;
    VaultItem note = noteItem("n1", "Note", "text");
    items << note;
    w.open(items);
    StandaloneSidebar* sidebar = w.screen->sidebar();
    StandaloneItemListModel* model = w.screen->list()->model();
    const auto selectNote = [&] {
        w.controller().selectStandaloneItem(QStringLiteral("n1"));
        settle();
    };

    selectNote();
    FolderTreeView* folders = sidebar->folderList();
    const QModelIndex work = folders->folderModel()->indexOfId(folder);
    ASSERT_TRUE(work.isValid());
    EXPECT_EQ(work.data(Qt::AccessibleTextRole), "Work");
    QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, folders->visualRect(work).center());
    settle();
    EXPECT_EQ(shownNames(*model), QStringList{"Site 0"});
    EXPECT_FALSE(w.loaded().selectedItemId.has_value());
    EXPECT_TRUE(work.data(FolderTreeModel::HighlightedRole).toBool());

    selectNote();
    sidebar->tile("filterType_1")->click(); // secure notes
    settle();
    EXPECT_EQ(shownNames(*model), QStringList{"Note"});
    EXPECT_FALSE(w.loaded().folderFilter.has_value());
    EXPECT_FALSE(w.loaded().selectedItemId.has_value());

    sidebar->tile("filterNoFolder")->click();
    settle();
    EXPECT_EQ(w.loaded().folderFilter, kNoFolderFilter);
    EXPECT_FALSE(w.loaded().typeFilter.has_value());
    EXPECT_EQ(shownNames(*model).size(), 2); // the note and "Site 1"
    EXPECT_FALSE(shownNames(*model).contains("Site 0"));

    selectNote();
    sidebar->tile("filterAll")->click();
    settle();
    EXPECT_FALSE(w.loaded().folderFilter.has_value());
    EXPECT_FALSE(w.loaded().typeFilter.has_value());
    EXPECT_FALSE(w.loaded().selectedItemId.has_value());
    EXPECT_TRUE(sidebar->tile("filterAll")->isSelected());
    EXPECT_EQ(model->itemCount(), 3);

    sidebar->tile("lockVaultTile")->click();
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(w.controller().state()));
}

TEST(StandaloneLayouts, WideFromEightHundredPixelsAndNarrowOpensTheItemPage) {
    StandaloneUiWorld w;
    w.open(logins(2));
    w.window.resize(800, 700);
    settle();
    ASSERT_EQ(w.screen->width(), 800);
    EXPECT_TRUE(w.screen->isWide());
    EXPECT_FALSE(w.screen->appBar()->isVisibleTo(w.screen));
    QListView* view = w.screen->list()->view();
    // Rows are painted over the list's whole width, and never scroll sideways.
    const QRect firstRow = view->visualRect(view->model()->index(0, 0));
    EXPECT_EQ(firstRow.width(), view->viewport()->width());
    EXPECT_TRUE(paintsIn(view->viewport(), firstRow));
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(1, 0)).center());
    settle();
    EXPECT_EQ(w.loaded().selectedItemId, "Site-0000");
    EXPECT_EQ(w.navigator->depth(), 1);
    auto* shown = qobject_cast<StandaloneItemPage*>(w.screen->detailPane()->itemPage());
    ASSERT_NE(shown, nullptr);

    // Deleting the selected item in the wide layout leaves the hint.
    QTest::mouseClick(shown->findChild<QToolButton*>("deleteButton"), Qt::LeftButton);
    settle();
    ConfirmDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<ConfirmDialog*>(top); d && d->isVisible()) {
            dialog = d;
        }
    }
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    WAIT_FOR(w.loaded().items.size() == 1);
    settle();
    EXPECT_EQ(w.screen->detailPane()->itemPage(), nullptr);
    EXPECT_EQ(w.screen->detailPane()->hint()->text(), "Select an item");

    w.window.resize(799, 700);
    settle();
    ASSERT_EQ(w.screen->width(), 799);
    EXPECT_FALSE(w.screen->isWide());
    EXPECT_TRUE(w.screen->appBar()->isVisibleTo(w.screen));
    EXPECT_FALSE(w.screen->drawerOpen());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(0, 0)).center());
    settle();
    EXPECT_EQ(w.loaded().selectedItemId, "Site-0001");
    ASSERT_EQ(w.navigator->depth(), 2);
    EXPECT_NE(qobject_cast<StandaloneItemPage*>(w.navigator->currentPage()), nullptr);
    w.navigator->pop();

    // The drawer stays open while a filter is chosen in it.
    QTest::mouseClick(w.screen->drawerButton(), Qt::LeftButton);
    EXPECT_TRUE(w.screen->drawerOpen());
    w.screen->sidebar()->tile("filterType_0")->click();
    settle();
    EXPECT_TRUE(w.screen->drawerOpen());
    EXPECT_EQ(w.loaded().typeFilter, CipherType::login);
    // It lies over the app bar and the list; a tap on the scrim beside it closes it, so does
    // Escape in it.
    EXPECT_EQ(w.screen->sidebar()->mapTo(w.screen, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_TRUE(w.screen->drawerScrim()->isVisible());
    QTest::mouseClick(w.screen->drawerScrim(), Qt::LeftButton, {}, QPoint(w.screen->width() - 20, 300));
    EXPECT_FALSE(w.screen->drawerOpen());
    EXPECT_FALSE(w.screen->drawerScrim()->isVisible());
    QTest::mouseClick(w.screen->drawerButton(), Qt::LeftButton);
    ASSERT_TRUE(w.screen->drawerOpen());
    QTest::keyClick(w.screen->sidebar()->tile("filterAll"), Qt::Key_Escape);
    EXPECT_FALSE(w.screen->drawerOpen());
    // Widening with the drawer open puts its sidebar back beside the list.
    QTest::mouseClick(w.screen->drawerButton(), Qt::LeftButton);
    w.window.resize(1000, 700);
    settle();
    EXPECT_FALSE(w.screen->drawerOpen());
    EXPECT_FALSE(w.screen->drawerScrim()->isVisible());
    EXPECT_TRUE(w.screen->sidebar()->isVisibleTo(w.screen));
    EXPECT_EQ(w.screen->sidebar()->width(), 220);
    EXPECT_EQ(w.screen->sidebar()->mapTo(w.screen, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(w.screen->list()->mapTo(w.screen, QPoint(0, 0)).x(), 221);
}

TEST(StandaloneDialogs, NewItemOpensTheEditorAndANewFolderIsTrimmedOrNothing) {
    StandaloneUiWorld w;
    w.open();
    auto* add = w.screen->sidebar()->findChild<AddItemMenuButton*>("standaloneAddItemButton");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    auto* chooser = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->findChildren<QPushButton*>().size(), 4); // no SSH key
    QTest::mouseClick(chooser->findChild<QPushButton*>("newItemType_2"), Qt::LeftButton);
    settle();
    ASSERT_EQ(w.editorOpenings.size(), 1);
    EXPECT_EQ(w.settingsOpenings, 0);
    EXPECT_EQ(w.editorOpenings[0].type, CipherType::card);
    EXPECT_TRUE(w.editorOpenings[0].id.isEmpty());
    EXPECT_TRUE(w.editorOpenings[0].standalone);
    w.navigator->pop();

    const auto nameFolder = [&](const QString& text, bool create) {
        w.screen->sidebar()->createStandaloneFolderFromSidebar();
        settle();
        auto* dialog = qobject_cast<NewFolderDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->field(), text);
        QTest::keyClick(dialog->field(), Qt::Key_Return); // does nothing
        settle();
        ASSERT_TRUE(dialog->isVisible());
        QTest::mouseClick(create ? dialog->createButton() : dialog->cancelButton(), Qt::LeftButton);
        settle();
    };
    nameFolder("   ", true);
    nameFolder("Private", false);
    settle();
    EXPECT_TRUE(w.loaded().folders.isEmpty());
    nameFolder("  Work  ", true);
    WAIT_FOR(w.loaded().folders.size() == 1);
    EXPECT_EQ(w.loaded().folders.first().name, "Work");
    settle();
    EXPECT_TRUE(
        w.screen->sidebar()->folderList()->folderModel()->indexOfId(w.loaded().folders.first().id).isValid());
}

} // namespace
} // namespace kelvory::test
