// The wide vault home at the smallest window (1280×720) in English and German: every sidebar
// tile can be reached, sign-out and auto-lock stay in view, and the item list scrolls only down.
#include "tests/vault_ui/vault_home_fixture.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Enough items for the list to need its vertical scroll bar at this height.
class VaultLayoutAtMinimumSize : public PeerVaultSuite<30> {
protected:
    AppLanguage language;

    // The loaded wide home at the smallest window, English in light and German in dark.
    VaultWideLayout* showIn(VaultHomeWorld& world, const char* code) {
        language.set(code);
        applyTheme(code == std::string("en") ? Brightness::light : Brightness::dark);
        world.load();
        return world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1280, 720));
    }
};

// The part of a widget the user can see in the window: clipped by every ancestor and the window.
QRect seenPart(QWidget* w) {
    QRect seen(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        seen &= QRect(p->mapTo(w->window(), QPoint(0, 0)), p->size());
    }
    return seen;
}

bool wholeInView(QWidget* w) {
    return w->isVisible() && seenPart(w).size() == w->size();
}

TEST_F(VaultLayoutAtMinimumSize, EverySidebarTileIsReachableAndSignOutStaysInView) {
    for (const char* code : {"en", "de"}) {
        SCOPED_TRACE(code);
        VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
        VaultWideLayout* wide = showIn(world, code);
        ASSERT_NE(wide, nullptr);
        ASSERT_EQ(world.window.size(), QSize(1280, 720));
        auto* sidebar = wide->findChild<VaultSidebar*>();
        ASSERT_NE(sidebar, nullptr);
        for (const char* name : {"tile:logout", "tile:autoLock"}) {
            auto* tile = sidebar->findChild<SidebarNavTile*>(QString::fromLatin1(name));
            ASSERT_NE(tile, nullptr) << name;
            EXPECT_TRUE(wholeInView(tile)) << name;
        }
        // The others (filters, folders, collections, tags) scroll into view, each whole.
        auto* scroll = sidebar->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        int reached = 0;
        for (QAbstractButton* tile : sidebar->findChildren<QAbstractButton*>()) {
            if (!tile->isVisibleTo(sidebar)) {
                continue;
            }
            if (scroll->widget()->isAncestorOf(tile)) {
                scroll->ensureWidgetVisible(tile, 0, 0);
                settle();
            }
            EXPECT_TRUE(wholeInView(tile)) << tile->objectName().toStdString();
            ++reached;
        }
        EXPECT_GE(reached, 15); // 3 header buttons, 10 tiles, the folders, collections and tags
        EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height()); // it did have to scroll
    }
}

TEST_F(VaultLayoutAtMinimumSize, TheItemListHasNoSidewaysScrollBarAndThinBarsWithoutArrows) {
    for (const char* code : {"en", "de"}) {
        SCOPED_TRACE(code);
        VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
        VaultWideLayout* wide = showIn(world, code);
        ASSERT_NE(wide, nullptr);
        world.vault->filters().setTypeFilter(std::nullopt);
        settle();
        QListView* view = wide->itemList()->listView();
        ASSERT_TRUE(view->verticalScrollBar()->isVisible()); // the rows are taller than the list
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
        const int rows = view->model()->rowCount();
        ASSERT_GT(rows, 20);
        for (int r = 0; r < rows; ++r) {
            EXPECT_LE(view->visualRect(view->model()->index(r, 0)).width(), view->viewport()->width()) << r;
        }
        for (QScrollBar* bar :
             {view->verticalScrollBar(),
              wide->findChild<VaultSidebar*>()->findChild<QScrollArea*>()->verticalScrollBar()}) {
            EXPECT_LE(bar->width(), 10);
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = Qt::Vertical;
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.pageStep = bar->pageStep();
            option.sliderPosition = bar->value();
            option.subControls = QStyle::SC_All;
            for (const auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
                EXPECT_TRUE(
                    bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());
            }
        }
    }
    language.set("en");
}

} // namespace
