#pragma once

#include "platform/provider_container.h"

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <functional>
#include <initializer_list>
#include <vector>

class QLabel;
class QShortcut;

namespace kelvory {

class SearchController;

// The keyboard shortcuts of the unlocked server vault's home. They live on the home widget and
// answer wherever the focus is inside it, never on pages or dialogs above it; each binding
// wants exactly its modifier (Ctrl+Shift+F is not Ctrl+F) and repeats while the key is held:
//   Ctrl/Meta+F  focus the search field        Ctrl/Meta+N  the new-item chooser
//   Ctrl/Meta+R  sync and reload the vault     Ctrl/Meta+L  lock
//   Escape       leave the multi-selection, else close the item's detail
//   Shift+/      the help dialog (X11 reports the key as Shift+?, which counts too)
class HomeShortcuts : public QObject {
    Q_OBJECT
public:
    HomeShortcuts(ProviderContainer& container, SearchController* search, QWidget* home,
                  std::function<void()> showNewItemTypeChooser);

    void focusSearch();
    void newItem();
    void syncVault();
    void lockVault();
    void escape();
    void showShortcutsHelp();

    const std::vector<QShortcut*>& shortcuts() const { return m_shortcuts; }

private:
    void bind(std::initializer_list<QKeySequence> keys, void (HomeShortcuts::*action)());

    ProviderContainer& m_container;
    QPointer<SearchController> m_search;
    QWidget* m_home;
    std::function<void()> m_newItem;
    std::vector<QShortcut*> m_shortcuts;
};

// The key cap text of the platform's shortcut modifier: "⌘" on macOS, else "Ctrl".
QString shortcutModifierText();

// Lists the six shortcuts: a key cap and its description per row, one button that closes it.
class ShortcutsHelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShortcutsHelpDialog(QWidget* parent = nullptr);
    // Key cap and description of each row, in order.
    QList<QPair<QString, QString>> rows() const;

private:
    std::vector<std::pair<QLabel*, QLabel*>> m_rows;
};

} // namespace kelvory
