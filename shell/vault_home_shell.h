#pragma once

#include "kit/search_controller.h"

#include "platform/provider_container.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace kelvory {

class HomeShortcuts;

// The unlocked server vault's home. Each time the routing shows it (after a login, after every
// unlock) it loads the vault once; each pointer or key press inside it restarts the auto-lock timer;
// it shows the wide layout from 880 logical pixels on and the narrow one below, both over the
// one search controller it owns, so the search text survives a switch of layouts.
class VaultHomeShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideLayoutMinWidth = 880;

    explicit VaultHomeShell(ProviderContainer& container, QWidget* parent = nullptr);
    ~VaultHomeShell() override;

    SearchController* searchController() const { return m_search; }
    bool showsWideLayout() const { return m_wide; }
    QWidget* currentLayout() const { return m_layoutPage; }
    HomeShortcuts* shortcuts() const { return m_shortcuts; }
    // Ctrl+N: the chooser of the new item's type, as the vault screens register it.
    void showNewItemTypeChooser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void chooseLayout(int width);

    ProviderContainer& m_container;
    SearchController* m_search;
    QWidget* m_content;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_layoutPage;
    bool m_wide = false;
    bool m_layoutChosen = false;
    bool m_loadStarted = false;
    HomeShortcuts* m_shortcuts = nullptr;
};

} // namespace kelvory
