// `VaultWideLayout` (sidebar 240, list 360, `VaultDetailPane`: `NoItemSelectedView`, a spinner
// while the selected item decrypts, else the "ItemDetailPage" route), `VaultNarrowLayout` (app bar,
// list that pushes the item page, bottom type bar, the sidebar as a drawer); `chooseItemType`,
// `sidebarStartingFolder` (the empty item is kit's `emptyItemOfType`), `showSidebarNewItemChooser`,
// `showNewItemTypeChooser` (opens `ItemEditorRoute` with `type` and `folderId`);
// `registerVaultRoutes`.
#pragma once

#include "shell/vault/vault_context.h"
#include "shell/vault/vault_detail_pane.h"
#include "shell/vault/vault_sidebar.h"

#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QToolButton;

namespace kelvory {

class VaultItemList;
class VaultNotifier;

// From 880 logical pixels on: the sidebar (240), the item list (360) and the detail pane.
class VaultWideLayout : public QWidget {
    Q_OBJECT
public:
    VaultWideLayout(std::shared_ptr<const VaultHomeContext> context, QWidget* parent = nullptr);
    VaultSidebar* sidebar() const { return m_sidebar; }
    VaultItemList* itemList() const { return m_list; }
    VaultDetailPane* detailPane() const { return m_detail; }

protected:
    bool focusNextPrevChild(bool next) override;

private:
    VaultSidebar* m_sidebar;
    VaultItemList* m_list;
    VaultDetailPane* m_detail;
};

// Below 880 pixels: an app bar with the drawer button, the item list, and a bar of the type
// filters at the bottom. The sidebar opens as a drawer over the list.
class VaultNarrowLayout : public QWidget {
    Q_OBJECT
public:
    VaultNarrowLayout(std::shared_ptr<const VaultHomeContext> context, QWidget* parent = nullptr);
    VaultItemList* itemList() const { return m_list; }
    QToolButton* destination(int position) const {
        return m_destinations[static_cast<std::size_t>(position)];
    }
    // The drawer's sidebar while it is open.
    VaultSidebar* drawer() const { return m_drawerSidebar; }
    void openDrawer();
    void closeDrawer();

    // The bottom bar's position of a type filter (none: 0), and back.
    static int positionOfType(std::optional<CipherType> type);
    static std::optional<CipherType> typeAtPosition(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void applyTexts(const AppLocalizations& l);

    std::shared_ptr<const VaultHomeContext> m_context;
    std::shared_ptr<VaultNotifier> m_vault;
    QToolButton* m_menu;
    QLabel* m_title;
    VaultItemList* m_list;
    std::vector<QToolButton*> m_destinations;
    QWidget* m_scrim = nullptr;
    QPointer<VaultSidebar> m_drawerSidebar;
};

} // namespace kelvory
