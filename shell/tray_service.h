#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace kelvory {

class AppLocalizations;
class VaultLoadedState;

// The texts of the tray menu's fixed entries. A new service holds these English defaults until
// the app shell passes the catalogue's texts.
struct TrayMenuLabels {
    QString open = QStringLiteral("Open Kelvory");
    QString lock = QStringLiteral("Lock");
    QString quit = QStringLiteral("Quit");
    QString copyUsername = QStringLiteral("Copy username");
    QString copyPassword = QStringLiteral("Copy password");
    QString noFavorites = QStringLiteral("No favorites");
    bool operator==(const TrayMenuLabels&) const = default;
};

TrayMenuLabels buildTrayMenuLabels(const AppLocalizations& l);

// What "Open Kelvory" does with the window: shows it (restored when minimised), raises it and
// gives it the focus. A later start of the app that hands over to this one does the same.
void showAndFocusWindow(QWidget* window);

// Marked favourite, not in the trash, a login.
bool isTrayFavourite(const VaultItem& item);

// The loaded vault's items in the vault's order (the order the sync gave them); items whose
// decryption has not finished yet are left out until a later state brings them.
QList<VaultItem> loadedItemList(const VaultLoadedState& state);

// The tray icon and its menu: open the window, copy the user name or password of up to eight
// favourite logins, lock, quit. Nothing happens before init() and after destroy(): the menu
// setters are safe to call whatever the tray setting is. One per container.
class TrayService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFavourites = 8;

    explicit TrayService(ProviderContainer& container);
    ~TrayService() override;

    // Stores the lock action and, the first time (or the first time after destroy()), sets up
    // the icon over window and builds the menu. A failure is logged and leaves the tray off.
    void init(std::function<void()> lockAction, QWidget* window);
    void showFavourites(const QList<VaultItem>& items, TrayMenuLabels labels);
    void showLocked(TrayMenuLabels labels);
    void rebuildMenu();
    void onMenuItemClick(const QString& key);
    // Removes the icon; what the menu showed is kept for the next init().
    void destroy();

    bool isInitialised() const { return m_icon != nullptr; }
    bool isLocked() const { return m_locked; }
    const QList<VaultItem>& favourites() const { return m_favourites; }
    const TrayMenuLabels& labels() const { return m_labels; }
    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }

signals:
    // The menu was set anew (tests and the shell wait for it).
    void menuRebuilt();

private:
    // One line per entry: key, tab, label; "-" for a separator; a leading blank for an entry
    // of a favourite's submenu.
    QStringList menuLayout() const;
    QAction* addEntry(QMenu* menu, const QString& key, const QString& label);
    void showWindow();
    QCoro::Task<> copyFromFavourite(QString id, bool password);

    ProviderContainer& m_container;
    std::function<void()> m_lockAction;
    QPointer<QWidget> m_window;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QList<VaultItem> m_favourites;
    bool m_locked = true;
    TrayMenuLabels m_labels;
    QStringList m_layout;
};

extern const Provider<TrayService> trayServiceProvider;

} // namespace kelvory
