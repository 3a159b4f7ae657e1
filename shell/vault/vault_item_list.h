// `VaultItemList`: banners, search field on the home's `SearchController`, density toggle,
// selection header and bulk actions, decryption progress, load error with retry; open URL and quick
// fill ask `RepromptController::verifyUser` first for an item with re-prompt 1 and hand the fetched
// item to `ItemLaunchActions` (`itemLaunchActionsProvider`, set by the launching tools; unset does
// nothing). Its actions start with `runFor` and `vaultFailureSnack` (vault_action.h): every failed
// action of the vault home becomes the 4 s error snack bar with the failure's catalogue text
// (kit's `showFailureSnack`) while its screen is shown.
#pragma once

#include "shell/vault/vault_context.h"
#include "shell/vault/vault_item_row.h"

#include "l10n/app_localizations.h"

#include "session/vault/vault_state.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kelvory {

class VaultItemListModel;
class VaultNotifier;

// The item list pane: the offline and pending-changes banners, the search field with the
// density toggle (or, in selection mode, the selection header and its bulk actions), the
// decryption progress while a large vault fills, and the list of the state's filtered entries.
// It filters nothing itself; every change is one call into the vault notifier.
class VaultItemList : public QWidget {
    Q_OBJECT
public:
    // pushesItemPage: a row tap also opens the item's page (the narrow layout).
    VaultItemList(std::shared_ptr<const VaultHomeContext> context, bool pushesItemPage,
                  QWidget* parent = nullptr);

    VaultItemListView* listView() const { return m_list; }
    VaultItemListModel* model() const { return m_model; }
    QLineEdit* searchField() const { return m_search; }

    // The row handlers (also reached by the list's gestures).
    void onVaultItemRowTap(const QString& id);
    void openEntryUrl(const QString& id);
    void quickFillEntry(const QString& id);
    void trashSelectedItems();
    void restoreSelectedItems();
    void deleteSelectedItemsForever();

private:
    void render();
    void applyTexts(const AppLocalizations& l);
    // The offline edits a load's replay lost, named in the window's snack bar.
    void reportRejectedWrites(const QList<RejectedWrite>& writes);
    void applyDensity();
    void tapHeader(const QModelIndex& index);
    // Runs then only after the item's re-prompt (if it asks for one) was passed.
    void afterReprompt(const QString& id, std::function<void()> then);
    const VaultItemSummary* entryOf(const QString& id) const;
    void setBulkBusy(QPushButton* button, bool busy);

    std::shared_ptr<const VaultHomeContext> m_context;
    std::shared_ptr<VaultNotifier> m_vault;
    bool m_pushesItemPage;
    QWidget* m_offlineBanner;
    QLabel* m_offlineText;
    QWidget* m_pendingBanner;
    QLabel* m_pendingText;
    QStackedWidget* m_header;
    QLineEdit* m_search;
    QAction* m_clearSearch;
    QToolButton* m_density;
    QToolButton* m_clearSelection;
    QLabel* m_selectedCount;
    QPushButton* m_selectAll;
    QWidget* m_actionBar;
    QPushButton* m_trash;
    QPushButton* m_restore;
    QPushButton* m_deleteForever;
    QProgressBar* m_progress;
    QStackedWidget* m_body;
    QWidget* m_loading;
    QWidget* m_error;
    QLabel* m_errorTitle;
    QLabel* m_errorMessage;
    QPushButton* m_retry;
    QLabel* m_empty;
    QWidget* m_nothing;
    VaultItemListView* m_list;
    VaultItemListModel* m_model;
};

} // namespace kelvory
