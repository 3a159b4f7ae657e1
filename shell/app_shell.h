#pragma once

#include "platform/provider_container.h"

#include <QWidget>

namespace kelvory {

class VaultNotifier;

// Sits directly under the navigator's first route for the whole run and holds the home router.
// What must outlive every change of home belongs here: the tray, kept in step with the tray
// setting, the server vault's state and its lock.
class AppShell : public QWidget {
    Q_OBJECT
public:
    AppShell(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

    // The menu for the vault as it is now: the favourites while the server vault is unlocked
    // and loaded, the reduced menu otherwise. Nothing while the tray is off.
    void refreshTrayMenu();
    // What the tray's lock entry runs.
    void trayLockAction();

private:
    bool trayOn() const;
    void onTraySettingChanged();
    void onVaultStateChanged();
    void onLockStateChanged();
    // The server vault's state, watched from the first time the tray needs it; none when it
    // cannot be made.
    VaultNotifier* vault();

    ProviderContainer& m_container;
    QWidget* m_child;
    std::shared_ptr<VaultNotifier> m_vault;
    bool m_vaultTried = false;
};

} // namespace kelvory
