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
