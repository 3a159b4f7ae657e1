/*
 * Keeps the tray icon and its menu in step with three sources: the tray setting, the lock and the
 * server vault's state. Their change signals carry nothing the handlers use; each handler reads
 * the current values again and picks the favourites or the reduced menu. The tray has to be
 * initialised before a menu is set, so the menu methods return early until it is. The vault is
 * first asked for by refreshTrayMenu, not at construction.
 */
#include "shell/app_shell.h"

#include "shell/tray_enabled_notifier.h"
#include "shell/tray_service.h"

#include "kit/layouting.h"
#include "kit/texts.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QTimer>

namespace kelvory {

AppShell::AppShell(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent), m_container(container), m_child(child) {
    setObjectName(QStringLiteral("appShell"));
    Column{child}.margins(0).attachTo(this);

    const auto setting = m_container.read(trayEnabledProvider);
    connect(setting.get(), &TrayEnabledNotifier::changed, this, &AppShell::onTraySettingChanged);
    connect(m_container.read(LockStateProvider).get(), &LockNotifier::changed, this,
            &AppShell::onLockStateChanged);
    // After the first frame, so the icon belongs to the window that is shown. A setting still
    // loading is not taken for on: its first value arrives through changed().
    QTimer::singleShot(0, this, [this] {
        if (trayOn()) {
            onTraySettingChanged();
        }
    });
    // The menu's texts follow the language.
    bindTexts(this, [this](const AppLocalizations&) { refreshTrayMenu(); });
}

bool AppShell::trayOn() const {
    return m_container.read(trayEnabledProvider)->value().value_or(false);
}

void AppShell::onTraySettingChanged() {
    const auto tray = m_container.read(trayServiceProvider);
    if (!trayOn()) {
        tray->destroy();
        return;
    }
    tray->init([this] { trayLockAction(); }, window());
    // The menu can only be filled after init, because refreshTrayMenu returns while the tray is
    // not initialised.
    refreshTrayMenu();
}

VaultNotifier* AppShell::vault() {
    if (!m_vaultTried) {
        // Set before the read, so a provider that throws is asked once: later calls return null
        // and the menu stays the reduced one.
        m_vaultTried = true;
        try {
            m_vault = m_container.read(VaultStateProvider);
            connect(m_vault.get(), &VaultNotifier::changed, this, &AppShell::onVaultStateChanged);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("AppShell"),
                    QStringLiteral("no vault state for the tray: ") + errorText(e));
        }
    }
    return m_vault.get();
}

void AppShell::refreshTrayMenu() {
    const auto tray = m_container.read(trayServiceProvider);
    if (!tray->isInitialised()) {
        return;
    }
    const auto labels = buildTrayMenuLabels(*AppLocalizations::of(this));
    // Asked for before the lock is tested, so the vault's changed signal is connected even while
    // locked.
    VaultNotifier* notifier = vault();
    if (notifier != nullptr && !m_container.read(LockStateProvider)->isLocked()) {
        const VaultState state = notifier->state();
        if (const auto* loaded = std::get_if<LoadedStatePtr>(&state); loaded && *loaded) {
            tray->showFavourites(loadedItemList(**loaded), labels);
            return;
        }
    }
    tray->showLocked(labels);
}

void AppShell::onVaultStateChanged() {
    const auto tray = m_container.read(trayServiceProvider);
    if (!tray->isInitialised() || !m_vault) {
        return;
    }
    const VaultState state = m_vault->state();
    // A vault that is loading leaves the menu as it is, so a reload does not replace the
    // favourites for a moment.
    if (std::holds_alternative<VaultLoadingState>(state)) {
        return;
    }
    const auto labels = buildTrayMenuLabels(*AppLocalizations::of(this));
    if (const auto* loaded = std::get_if<LoadedStatePtr>(&state); loaded && *loaded) {
        tray->showFavourites(loadedItemList(**loaded), labels);
    } else {
        tray->showLocked(labels);
    }
}

void AppShell::onLockStateChanged() {
    const auto tray = m_container.read(trayServiceProvider);
    // Only locking is handled: after an unlock the favourites come with the vault's next state
    // change, through onVaultStateChanged.
    if (tray->isInitialised() && m_container.read(LockStateProvider)->isLocked()) {
        tray->showLocked(buildTrayMenuLabels(*AppLocalizations::of(this)));
    }
}

void AppShell::trayLockAction() {
    m_container.read(LockStateProvider)->lockVault();
}

} // namespace kelvory
