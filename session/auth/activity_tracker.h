#pragma once

#include "platform/clock.h"
#include "platform/provider_container.h"

#include <QObject>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class LockNotifier;
class StandaloneVaultController;
class UiPreferences;
class VaultMode;

// Watches pointer presses in the whole window and locks whichever vault is open once the
// configured minutes have passed without one: checked every 15 s and on every return of the
// application to the foreground. The window's event filter and lifecycle feed it.
class ActivityTracker : public QObject {
    Q_OBJECT
public:
    // Takes what it uses from the container; the vault mode is followed across its rebuilds.
    explicit ActivityTracker(ProviderContainer& container);

    void recordPointerPress();
    void onApplicationResumed();
    QCoro::Task<> checkIdleLock();
    // A tracker that is no longer shown does nothing on its next check.
    void setShown(bool shown) { m_shown = shown; }
    DateTime lastActivity() const { return m_lastActivity; }

signals:
    // The server vault's session has ended: the navigation returns to its first route. A lock
    // of either vault closes the pages through PlaintextHolders instead, before it is shown.
    void popToFirstRoute();

private:
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<const UiPreferences> m_storage;
    std::shared_ptr<LockNotifier> m_lock;
    std::shared_ptr<StandaloneVaultController> m_standalone;
    std::shared_ptr<VaultMode> m_vaultMode;
    std::shared_ptr<void> m_vaultModeSubscription;
    std::unique_ptr<Timer> m_idleTimer;
    DateTime m_lastActivity;
    bool m_shown = true;
};

} // namespace kelvory
