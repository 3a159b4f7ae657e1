#pragma once

#include "platform/provider_container.h"
#include "session/plaintext_holders.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;

namespace kelvory {

class ProgressRing;
class StandaloneItemListModel;
class StandaloneItemRowDelegate;
class StandaloneVaultController;

// The standalone vault's list pane: the search field, then the filtered items page by page
// (the next page is asked for only when the list is scrolled to within 400 px of its end, so
// a short filtered list keeps its progress row until the filter changes), or a
// centred hint when nothing is listed. A row tap selects the item; opened tells the screen,
// which opens the item's page in the narrow layout.
class StandaloneItemList : public QWidget, private PlaintextHolder {
    Q_OBJECT
public:
    explicit StandaloneItemList(ProviderContainer& container, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QListView* view() const { return m_view; }
    StandaloneItemListModel* model() const { return m_model; }
    // The hint shown instead of the list ("Vault is empty", "No items match your search").
    QLabel* emptyHint() const { return m_empty; }
    // "Still searching…" under the search field while the search index fills: the rows are
    // those found so far.
    QLabel* stillSearching() const { return m_stillSearching; }
    bool showsList() const;

    static constexpr int kLoadAheadPixels = 400;

signals:
    void opened(const QString& id);

private:
    // Its rows share the items: they go with the lock's other holders, not once the locked
    // state is shown.
    void letGoOfPlaintext() override;
    bool holdsNoPlaintext() const override;
    void render();
    void loadMoreOnScroll();

    std::shared_ptr<StandaloneVaultController> m_controller;
    QLineEdit* m_search;
    QStackedLayout* m_stack;
    ProgressRing* m_loading;
    QListView* m_view;
    QLabel* m_empty;
    QLabel* m_stillSearching;
    StandaloneItemListModel* m_model;
    StandaloneItemRowDelegate* m_delegate;
};

} // namespace kelvory
