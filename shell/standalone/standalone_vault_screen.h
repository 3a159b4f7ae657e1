// - `StandaloneVaultScreen` (wide from 800 px: sidebar 220, list 320, `StandaloneDetailPane` with
//   the "StandaloneItemPage" route or "Select an item"; narrower: app bar with the drawer, add and
//   settings buttons; the one sidebar moves into a drawer over the whole screen, closed by a tap on
//   its scrim or Escape and left open by a filter choice; a row tap opens the item page),
//   `StandaloneSidebar` (`StandaloneNavTile`s: "All", the four types, "No folder" and the folders,
//   "Lock vault"; the folders as a flat `FolderTreeView` whose rows paint as the tiles;
//   `NewFolderDialog`, whose failure shows an error snack bar), `AddItemMenuButton` (opens
//   `ItemEditorRoute` with `type` and `standalone`; an edit opens it with `id` and `standalone`),
//   `StandaloneItemList` (search on every change, next page only when scrolled within 400 px of the
//   end, the empty hints), `StandaloneItemListModel` (filtered items plus a progress row; a page is
//   a row insertion, an edit a data change, a deletion a removal, a new filter or search a reset)
//   and `StandaloneItemRowDelegate` (site icon or type avatar, name, user name, star; rows take the
//   list's width, nothing scrolls sideways).
// - Every filter, search and selection lives in the controller's state.
#pragma once

#include "platform/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QToolButton;

namespace kelvory {

class FilledLayer;
class RouteRegistry;
class StandaloneItemList;
class StandaloneSidebar;
class StandaloneVaultController;

// The standalone vault's detail pane: the selected item's page (the "StandaloneItemPage" route
// without its bar), or the hint "Select an item" when nothing loaded is selected.
class StandaloneDetailPane : public QWidget {
    Q_OBJECT
public:
    StandaloneDetailPane(ProviderContainer& container, const RouteRegistry& routes,
                         QWidget* parent = nullptr);
    // The page shown for the selected item; none while the hint shows.
    QWidget* itemPage() const { return m_page; }
    QLabel* hint() const { return m_hint; }

private:
    void render();

    std::shared_ptr<StandaloneVaultController> m_controller;
    const RouteRegistry& m_routes;
    QStackedLayout* m_stack;
    QLabel* m_hint;
    QPointer<QWidget> m_page;
    std::optional<QString> m_shownId;
};

// The home of the open standalone vault. From 800 px wide: the sidebar (220), the list (320)
// and the detail pane side by side. Narrower: an app bar with the menu, add and settings
// buttons over the list; the sidebar opens as a drawer over the screen (a tap on the scrim or
// Escape closes it, choosing a filter does not), and a row tap opens the item as a page of its
// own. Filters, search and selection live in the controller's state, so they survive a change
// of layout.
class StandaloneVaultScreen : public QWidget {
    Q_OBJECT
public:
    StandaloneVaultScreen(ProviderContainer& container, const RouteRegistry& routes,
                          QWidget* parent = nullptr);

    static constexpr int kWideFrom = 800;
    bool isWide() const { return m_wide; }
    StandaloneSidebar* sidebar() const { return m_sidebar; }
    StandaloneItemList* list() const { return m_list; }
    StandaloneDetailPane* detailPane() const { return m_detail; }
    QWidget* appBar() const { return m_appBar; }
    QToolButton* drawerButton() const { return m_drawerButton; }
    bool drawerOpen() const;
    // The drawer's scrim, over everything beside the drawer while it is open.
    QWidget* drawerScrim() const;
    void openDrawer();
    void closeDrawer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void applyLayout();
    void placeDrawer();
    void openItem(const QString& id);

    ProviderContainer& m_container;
    QWidget* m_appBar;
    QLabel* m_appBarTitle;
    QToolButton* m_drawerButton;
    StandaloneSidebar* m_sidebar;
    QHBoxLayout* m_row;
    FilledLayer* m_scrim;
    FilledLayer* m_drawer;
    QWidget* m_sidebarLine;
    StandaloneItemList* m_list;
    QWidget* m_listLine;
    StandaloneDetailPane* m_detail;
    bool m_wide = true;
};

} // namespace kelvory
