// The wide vault home by keyboard alone: one Tab order through the sidebar (its header actions
// first), the list's column and the detail pane, and round again; the list's keys choose rows
// as a click does.
#include "tests/kit/keyboard_walks.h"
#include "tests/vault_ui/vault_home_fixture.h"

#include <QPushButton>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class VaultKeyboard : public PeerVaultSuite<0> {
protected:
    VaultWideLayout* showWide(VaultHomeWorld& world) {
        world.load();
        return world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1280, 720));
    }
    static std::optional<QString> chosen(VaultHomeWorld& world) { return world.state()->selectedItemId; }
    // The ids of the list's entries in order, headers left out.
    static QStringList entryIds(const VaultItemListModel& model) {
        QStringList ids;
        for (int r = 0; r < model.rowCount(); ++r) {
            if (model.rowAt(r).kind == VaultListRow::Kind::entry) {
                ids << model.rowAt(r).entry->id;
            }
        }
        return ids;
    }
};

TEST_F(VaultKeyboard, TabGoesThroughSidebarListAndDetailPaneAndRoundAgain) {
    VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
    VaultWideLayout* wide = showWide(world);
    ASSERT_NE(wide, nullptr);
    const QStringList ids = entryIds(*wide->itemList()->model());
    ASSERT_GE(ids.size(), 2);
    auto* search = wide->itemList()->findChild<QLineEdit*>(QStringLiteral("vaultSearchField"));
    ASSERT_NE(search, nullptr);
    // Nothing chosen yet: the detail pane shows no item, and the list is no trap.
    EXPECT_EQ(regionWalkProblems(search, {wide->sidebar(), wide->itemList()},
                                 {static_cast<QWidget*>(wide->itemList()->listView()),
                                  wide->sidebar()->findChild<QWidget*>(QStringLiteral("sidebarNewItem"))}),
              QString());
    clickRow(*wide->itemList(), ids.front());
    // The item page arrives after the home was built, as the real one does.
    QWidget* page = wide->detailPane()->findChild<QWidget*>(routeName<ItemDetailRoute>());
    ASSERT_NE(page, nullptr);
    auto* edit = new QPushButton(QStringLiteral("Edit"), page);
    edit->show();
    settle();
    const QList<QWidget*> regions{wide->sidebar(), wide->itemList(), wide->detailPane()};

    EXPECT_EQ(
        regionWalkProblems(search, regions,
                           {static_cast<QWidget*>(wide->itemList()->listView()), static_cast<QWidget*>(edit),
                            wide->sidebar()->findChild<QWidget*>(QStringLiteral("sidebarNewItem")),
                            wide->sidebar()->findChild<QWidget*>(QStringLiteral("tile:all"))}),
        QString());
}

TEST_F(VaultKeyboard, ArrowsHomeEndEnterAndALetterChooseRowsWithOrWithoutAChosenOne) {
    VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
    VaultWideLayout* wide = showWide(world);
    ASSERT_NE(wide, nullptr);
    VaultItemListView* view = wide->itemList()->listView();
    const QStringList ids = entryIds(*wide->itemList()->model());
    ASSERT_GE(ids.size(), 3);
    ASSERT_FALSE(chosen(world));
    view->setFocus(Qt::TabFocusReason);
    settle();
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(view, key);
        settle();
        return chosen(world).value_or(QString());
    };
    EXPECT_EQ(press(Qt::Key_Down), ids[0]); // nothing chosen: the first row
    EXPECT_EQ(press(Qt::Key_Down), ids[1]);
    EXPECT_EQ(press(Qt::Key_Up), ids[0]);
    EXPECT_EQ(press(Qt::Key_End), ids.back());
    EXPECT_EQ(press(Qt::Key_Home), ids[0]);
    // Enter opens the current row, as a click does.
    const VaultItemListModel& model = *wide->itemList()->model();
    view->setCurrentIndex(model.index(model.rowOfId(ids[2]), 0));
    EXPECT_EQ(press(Qt::Key_Return), ids[2]);
    // A row chosen by a click: Down goes on from it.
    clickRow(*wide->itemList(), ids[1]);
    view->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(press(Qt::Key_Down), ids[2]);
    // A typed letter goes to a row whose name starts with it.
    const auto nameOf = [&](const QString& id) {
        const int row = model.rowOfId(id);
        return row < 0 ? QString() : model.rowAt(row).entry->name;
    };
    const QString target = nameOf(ids.back());
    ASSERT_FALSE(target.isEmpty());
    QTest::keyClick(view, target.at(0).toLower().toLatin1());
    settle();
    EXPECT_TRUE(nameOf(chosen(world).value_or(QString())).startsWith(target.at(0), Qt::CaseInsensitive))
        << nameOf(chosen(world).value_or(QString())).toStdString() << " for " << target.toStdString();
    EXPECT_TRUE(world.openedPages.isEmpty() ||
                world.openedPages.back().value("route") == routeName<ItemDetailRoute>());
    EXPECT_EQ(world.navigator->depth(), 1); // the wide layout opens nothing over itself
}

TEST_F(VaultKeyboard, EveryStopOfTheWideHomeHasANameAndASize) {
    VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
    VaultWideLayout* wide = showWide(world);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(strayStops(wide), QString());
}

} // namespace
