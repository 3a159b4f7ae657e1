// The sidebars' folder tree: its model merges new folders into the rows already there, and its
// view answers the keys, the pointer and screen readers.
#include "kit/widgets/folder_tree_view.h"
#include "kit_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kelvory {
namespace {

// A tree from lines "path" or "path=id", two spaces of indent a level down.
QList<FolderNode> tree(const QStringList& lines) {
    QList<FolderNode> roots;
    // levels[d] is the list that takes nodes at depth d, starting with the roots at depth 0.
    std::vector<QList<FolderNode>*> levels{&roots};
    for (const QString& line : lines) {
        // Counts the spaces trimmed off, two a level: "  A/x=2" has 7 characters and 5 trimmed, so
        // depth 1. Trailing spaces would count too, so lines must not have them.
        const int depth = static_cast<int>((line.size() - line.trimmed().size()) / 2);
        const QStringList parts = line.trimmed().split(QLatin1Char('='));
        FolderNode node;
        node.path = parts[0];
        node.label = parts[0].section(QLatin1Char('/'), -1);
        if (parts.size() > 1) {
            node.id = parts[1];
        }
        // Cuts the lists below this depth: after "    A/x/y=3" there are four, and "B=4" at depth
        // 0 leaves only the roots. A line may be at most one level deeper than the one before it,
        // as a larger jump would leave a null pointer at the back.
        levels.resize(static_cast<std::size_t>(depth) + 1);
        levels.back()->append(node);
        // Appending to a list can move its nodes, which would leave pointers to their children
        // dangling. The resize above has already dropped those pointers, so the ones kept stay
        // valid.
        levels.push_back(&levels.back()->last().children);
    }
    return roots;
}

// The reverse of tree(): walks the model parent first and writes the same "path=id" lines, so a
// test can compare the result with its input directly. On the way it checks that each row reports
// its depth and leads back to its parent.
QStringList describe(const FolderTreeModel& model, const QModelIndex& parent = {}, int depth = 0) {
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        const QString id = i.data(FolderTreeModel::IdRole).toString();
        out << QString(depth * 2, QLatin1Char(' ')) + i.data(FolderTreeModel::PathRole).toString() +
                   (id.isEmpty() ? QString() : QLatin1Char('=') + id);
        EXPECT_EQ(i.data(FolderTreeModel::DepthRole).toInt(), depth);
        EXPECT_EQ(model.parent(i), parent);
        out << describe(model, i, depth + 1);
    }
    return out;
}

TEST(FolderTreeModel, MergesAnyChangeIntoTheRowsItHas) {
    const struct {
        const char* what;
        QStringList before, after;
    } cases[] = {
        {"from nothing", {}, {"A=1", "  A/x=2", "B=3"}},
        {"to nothing", {"A=1", "  A/x=2", "B=3"}, {}},
        {"a folder added between two", {"A=1", "C=3"}, {"A=1", "B=2", "C=3"}},
        {"reordered", {"A=1", "B=2", "C=3"}, {"C=3", "A=1", "B=2"}},
        {"moved under another", {"Finance=1", "Personal=2"}, {"Finance=1", "  Finance/Personal=2"}},
        {"a parent gone, its child kept under a bare prefix", {"A=1", "  A/x=2"}, {"A", "  A/x=2"}},
        {"a prefix that became a folder", {"A", "  A/x=2"}, {"A=1", "  A/x=2", "  A/y=3"}},
        {"a branch removed with its children", {"A=1", "  A/x=2", "    A/x/y=3", "B=4"}, {"B=4"}},
        {"two names swapped", {"A=1", "B=2"}, {"A=2", "B=1"}},
    };
    for (const auto& c : cases) {
        FolderTreeModel model;
        // Attached while the model is still empty, so it watches both setNodes() calls of a case
        // and aborts on the first signal that doesn't fit the rows.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setNodes(tree(c.before));
        // Stops here if the first fill is wrong, since the merge below would then start from the
        // wrong rows.
        ASSERT_EQ(describe(model), c.before) << c.what;
        model.setNodes(tree(c.after));
        EXPECT_EQ(describe(model), c.after) << c.what;
    }
}

TEST(FolderTreeModel, AChangeTouchesOnlyTheRowsItConcerns) {
    FolderTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setNodes(tree({"Finance=1", "  Finance/Tax=2", "Personal=3", "Work=4"}));
    // Persistent indexes follow their rows through inserts and moves but turn invalid when a row
    // is removed, so they show whether Tax and Work were kept or rebuilt.
    const QPersistentModelIndex tax = model.indexOfId("2");
    const QPersistentModelIndex work = model.indexOfId("4");
    // The spies come after the first fill, so they count only what later calls do.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // "Personal" renamed to "Archive": one row out, one in; the rest stay the rows they were.
    model.setNodes(tree({"Archive=3", "Finance=1", "  Finance/Tax=2", "Work=4"}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);
    // Id 3 stays the same and only its path changes, yet this counts as one row removed and
    // another inserted, not as a move or a data change.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(tax.isValid());
    EXPECT_EQ(tax.data(FolderTreeModel::PathRole), "Finance/Tax");
    // Work began in row 2 and is there again: taking out Personal moves it up to 1, and putting
    // Archive in front moves it back down.
    EXPECT_EQ(work.row(), 2);

    // The same folders again change nothing at all.
    model.setNodes(tree({"Archive=3", "Finance=1", "  Finance/Tax=2", "Work=4"}));
    // The spies were not cleared, so 2 is the one removal and one insertion from the rename.
    EXPECT_EQ(removed.count() + inserted.count() + moved.count() + changed.count(), 2);

    // A highlight names the two rows it leaves and reaches.
    model.setHighlightedId("2");
    // Nothing was highlighted before, so only the row reached reports a change.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(tax.data(FolderTreeModel::HighlightedRole).toBool());
    model.setHighlightedId("4");
    // One signal so far plus two: Tax and Work have different parents, and a single dataChanged
    // range can't span two parents.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(tax.data(FolderTreeModel::HighlightedRole).toBool());
    EXPECT_TRUE(work.data(FolderTreeModel::HighlightedRole).toBool());
}

// A tree view shown in a window, as the sidebar holds it.
struct ShownTree {
    QWidget window;
    // The window owns the view and must be declared before it, as members are initialised in that
    // order.
    FolderTreeView* view = new FolderTreeView(&window);
    ShownTree() {
        view->setMenusEnabled(true);
        view->setNodes(tree(
            {"Finance=1", "  Finance/Tax=2", "  Finance/Bank=3", "Shared", "  Shared/Team=4", "Work=5"}));
        window.resize(300, 400);
        // No layout manages the window, so the view gets its height by hand, from the rows shown
        // while all branches are closed.
        view->setGeometry(0, 0, 300, view->sizeHint().height());
        window.show();
        window.activateWindow();
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&window);
        view->setFocus();
        // Key tests start from this row, "Finance".
        view->setCurrentIndex(view->folderModel()->index(0, 0));
        test::settle();
    }
    QString current() const { return view->currentIndex().data(FolderTreeModel::PathRole).toString(); }
    void key(Qt::Key key) {
        QTest::keyClick(view, key);
        test::settle();
    }
    // Looks the path up anew on each call, because a plain index must not be kept across a change
    // to the model.
    QModelIndex at(const QString& path) const { return view->folderModel()->indexOfPath(path); }
};

TEST(FolderTreeView, KeysMoveOpenCloseAndChoose) {
    ShownTree t;
    QSignalSpy chosen(t.view, &FolderTreeView::nodeChosen);
    QSignalSpy expansion(t.view, &FolderTreeView::expandedPathsChanged);
    // The height of three rows: Finance, Shared and Work.
    const int closedHeight = t.view->sizeHint().height();

    t.key(Qt::Key_Down);
    EXPECT_EQ(t.current(), "Shared"); // a closed branch is skipped
    t.key(Qt::Key_Right);
    EXPECT_TRUE(t.view->isExpanded(t.at("Shared")));
    EXPECT_EQ(t.view->expandedPaths(), QSet<QString>{"Shared"});
    EXPECT_EQ(expansion.count(), 1);
    EXPECT_GT(t.view->sizeHint().height(), closedHeight); // the tree grows with its open rows
    t.key(Qt::Key_Down);
    EXPECT_EQ(t.current(), "Shared/Team");
    t.key(Qt::Key_Return);
    ASSERT_EQ(chosen.count(), 1);
    // takeFirst() also empties the spy, so the next count starts from zero.
    EXPECT_EQ(chosen.takeFirst().at(0), "4");
    t.key(Qt::Key_Left); // a leaf: up to its parent
    EXPECT_EQ(t.current(), "Shared");
    t.key(Qt::Key_Left); // an open branch: closed
    EXPECT_FALSE(t.view->isExpanded(t.at("Shared")));
    EXPECT_TRUE(t.view->expandedPaths().isEmpty());
    EXPECT_EQ(t.view->sizeHint().height(), closedHeight);
    // A bare prefix has nothing to choose: Enter opens it.
    t.key(Qt::Key_Enter);
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_TRUE(t.view->isExpanded(t.at("Shared")));
    // Finance is still closed, so Up from Shared lands on Finance itself and Space chooses id 1.
    t.key(Qt::Key_Up);
    t.key(Qt::Key_Space);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.takeFirst().at(0), "1");
}

TEST(FolderTreeView, FolderChangesKeepTheCurrentRowAndTheOpenBranches) {
    ShownTree t;
    t.view->setExpanded(t.at("Finance"), true);
    t.view->setCurrentIndex(t.at("Finance/Bank"));
    // Archive pushes Finance down a row, Bank and Tax trade places and Work goes, so a view that
    // remembered row numbers would end up on the wrong folder.
    t.view->setNodes(
        tree({"Archive=6", "Finance=1", "  Finance/Bank=3", "  Finance/Tax=2", "Shared", "  Shared/Team=4"}));
    EXPECT_EQ(t.current(), "Finance/Bank");
    EXPECT_TRUE(t.view->isExpanded(t.at("Finance")));
    EXPECT_FALSE(t.view->isExpanded(t.at("Shared")));
    // A branch the set names opens when its node arrives.
    t.view->setExpandedPaths(std::make_shared<QSet<QString>>(QSet<QString>{"Finance", "Later"}));
    t.view->setNodes(tree({"Finance=1", "  Finance/Bank=3", "Later=7", "  Later/Child=8"}));
    EXPECT_TRUE(t.view->isExpanded(t.at("Later")));
    EXPECT_TRUE(t.view->isExpanded(t.at("Finance")));
}

TEST(FolderTreeView, APointerTapChoosesAndTogglesAndTheMenuOpensWhereAsked) {
    ShownTree t;
    QSignalSpy chosen(t.view, &FolderTreeView::nodeChosen);
    QSignalSpy menus(t.view, &FolderTreeView::menuRequested);
    // Worked out at each call, since opening or closing a branch moves the rows below it.
    const auto centre = [&](const QString& path) { return t.view->visualRect(t.at(path)).center(); };
    const auto click = [&](const QPoint& at, Qt::MouseButton button = Qt::LeftButton) {
        // visualRect() gives viewport coordinates, and an item view takes its mouse events there,
        // so the click goes to the viewport and not to the view.
        QTest::mouseClick(t.view->viewport(), button, {}, at);
        test::settle();
    };

    click(centre("Finance"));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.takeFirst().at(0), "1");
    EXPECT_TRUE(t.view->isExpanded(t.at("Finance")));
    click(centre("Finance")); // chosen again, and closed
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_FALSE(t.view->isExpanded(t.at("Finance")));
    EXPECT_EQ(menus.count(), 0);
    // Drops the second choice of Finance, so that the check below proves the menu button chooses
    // nothing.
    chosen.clear();

    // The row's end and the right button open its menu; a bare prefix has none.
    click(t.view->menuButtonRect(t.at("Work")).center());
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.takeFirst().at(0).toModelIndex(), t.at("Work"));
    EXPECT_EQ(chosen.count(), 0);
    click(centre("Work"), Qt::RightButton);
    EXPECT_EQ(menus.count(), 1);
    click(centre("Shared"), Qt::RightButton);
    // Still the one request from Work: the right click on Shared added none.
    EXPECT_EQ(menus.count(), 1);

    // The menu key (the platform's keyboard context menu event) opens the current row's menu.
    menus.clear();
    t.view->setCurrentIndex(t.at("Work"));
    // The point is in the top left corner, away from Work in the third row, so a menu for Work
    // shows that the current row decides and not the position.
    QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                   t.view->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(t.view, &fromKeyboard);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.takeFirst().at(0).toModelIndex(), t.at("Work"));
    // With menus off, neither the keyboard event nor the right button may ask for one.
    t.view->setMenusEnabled(false);
    QApplication::sendEvent(t.view, &fromKeyboard);
    click(centre("Work"), Qt::RightButton);
    EXPECT_EQ(menus.count(), 0);
}

TEST(FolderTreeView, TheSidebarAroundItTakesTheWheelAndFollowsTheKeys) {
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* view = new FolderTreeView(content);
    QStringList lines;
    for (int i = 0; i < 40; ++i) {
        // Pads the number to two digits, giving "Folder 00=0" to "Folder 39=39", far more rows
        // than the 200 pixel area can show.
        lines << QStringLiteral("Folder %1=%2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
    }
    view->setNodes(tree(lines));
    column->addWidget(view);
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    area.activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&area);
    test::settle();
    // The tree is as tall as its rows: it never scrolls itself.
    EXPECT_EQ(view->height(), view->sizeHint().height());
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);

    const QPoint inside = view->viewport()->rect().center();
    // An angle delta of -120 is one notch of the wheel downwards.
    QWheelEvent wheel(inside, view->viewport()->mapToGlobal(inside), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    // The tree leaves the wheel unaccepted; the application hands such a turn of the wheel on
    // to the widgets below the pointer's, up to the sidebar's scroll area.
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_FALSE(wheel.isAccepted());

    // Back to the top, so that only the steps below can bring the last row into sight.
    area.verticalScrollBar()->setValue(0);
    view->setFocus();
    view->setCurrentIndex(view->folderModel()->index(0, 0));
    // Thirty steps from row 0 end on row 30, well below the part of the tree first shown.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(view, Qt::Key_Down);
    }
    test::settle();
    const QRect row = view->visualRect(view->currentIndex());
    // The row's place within the full-height tree is mapped to the scroll area's viewport; it lies
    // inside only if the area has scrolled along.
    const QPoint shown = view->viewport()->mapTo(area.viewport(), row.center());
    EXPECT_TRUE(area.viewport()->rect().contains(shown));
}

TEST(FolderTreeView, EachRowIsNamedByItsPathForScreenReaders) {
    ShownTree t;
    t.view->setExpanded(t.at("Finance"), true);
    test::settle();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(t.view);
    ASSERT_NE(tree, nullptr);
    QStringList names;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* row = tree->child(i);
        // Keeps only the tree's rows, as a view can have other accessible children, such as header
        // cells.
        if (row && row->role() == QAccessible::TreeItem) {
            names << row->text(QAccessible::Name);
        }
    }
    // The nested rows give their whole path, "Finance/Tax" and not the label "Tax". Shared is
    // closed, so its child Team is not listed.
    EXPECT_EQ(names, (QStringList{"Finance", "Finance/Tax", "Finance/Bank", "Shared", "Work"}));
}

} // namespace
} // namespace kelvory
