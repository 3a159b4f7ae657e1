#pragma once

#include "platform/clock.h"
#include "platform/provider_container.h"

#include <QEvent>
#include <QObject>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class LockNotifier;
class StandaloneVaultController;
class UiPreferences;
class VaultMode;

// The events that show the user at the program: a pointer or touch press, or a key press.
// Moves and wheel turns do not count: a pointer resting on the window moves without anyone.
inline bool isUserPress(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::TouchBegin || type == QEvent::KeyPress;
}

// Watches the user's activity in the whole window (pointer presses and key presses) and locks
// whichever vault is open once the configured minutes have passed without any: checked every
// 15 s and on every return of the application to the foreground. The window's event filter and
// lifecycle feed it. An unlock of either vault counts as activity too: the user has just typed
// the password, and a keyboard-only user would otherwise be locked out again at the next check.
class ActivityTracker : public QObject {
    Q_OBJECT
public:
    // Takes what it uses from the container; the vault mode is followed across its rebuilds.
    explicit ActivityTracker(ProviderContainer& container);

    void recordActivity();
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
    bool m_standaloneWasOpen = false;
    std::unique_ptr<Timer> m_idleTimer;
    DateTime m_lastActivity;
    bool m_shown = true;
};

} // namespace kelvory
