#pragma once

#include "platform/clock.h"
#include "platform/local_auth.h"
#include "platform/provider_container.h"
#include "session/auth/unlock_result.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

class AuthService;
class Crypto;
class PlaintextHolders;
class SessionSecrets;
class UiPreferences;
class SessionEvents;

struct UnlockedState {
    bool operator==(const UnlockedState&) const = default;
};
struct LockedState {
    bool operator==(const LockedState&) const = default;
};
using LockState = std::variant<UnlockedState, LockedState>;

// Whether the server vault is locked, and the auto-lock timer. A lock first makes every holder
// of the vault's plaintext let go (PlaintextHolders); lock and unlock then announce themselves
// through SessionEvents (locked, unlocked) and the state's changed().
class LockNotifier : public QObject {
    Q_OBJECT
public:
    LockNotifier(std::shared_ptr<Crypto> crypto, std::shared_ptr<AuthService> auth,
                 std::shared_ptr<const SessionSecrets> secrets,
                 std::shared_ptr<const UiPreferences> preferences, std::shared_ptr<TimerFactory> timers,
                 std::shared_ptr<LocalAuth> localAuth, std::shared_ptr<SessionEvents> events,
                 std::shared_ptr<PlaintextHolders> holders);
    ~LockNotifier() override;

    const LockState& state() const { return m_state; }
    bool isLocked() const { return std::holds_alternative<LockedState>(m_state); }

    // Wipes the keys, makes every holder of the server vault's plaintext let go (see
    // PlaintextHolders), and only then announces the lock (the temporary files are cleaned).
    // The session stays signed in.
    void lockVault();
    // Raised by every lock. A sign-in notes it as it starts and hands it to onSessionUnlocked.
    std::uint64_t lockGeneration() const { return m_lockGeneration; }
    // After a sign-in that began under `since`: unlocked, and announced, once the master key is
    // in the key store. A lock that came meanwhile wins, as it does over an unlock: the keys the
    // sign-in installed after it are wiped and the vault stays locked.
    void onSessionUnlocked(std::uint64_t since);
    // True when the vault opened; otherwise the failure says why ("wrong_password",
    // "no_unlock_data", a store failure, "vault_locked" when a lock came meanwhile: a lock
    // always wins, whenever it comes, and the vault stays locked without keys). The caller hears
    // the cancellation instead when the notifier went away meanwhile.
    QCoro::Task<UnlockResult> unlockWithPassword(QString masterPassword);
    QCoro::Task<> restartAutoLockTimer();
    // Drops a pending auto-lock: the session it would lock has ended.
    void cancelAutoLock();
    void onUserActivity();

    QCoro::Task<bool> isBiometricUnlockAvailable();
    QCoro::Task<bool> biometricUnlock(QString reason);
    // Ends a running biometric check as failed (its screen went away).
    void cancelBiometricUnlock();

    bool hasPendingAutoLock() const;

signals:
    void changed();

private:
    void setState(LockState state);
    // The password unlock on behalf of an unlock that began under this lock generation.
    QCoro::Task<UnlockResult> unlockSince(QString masterPassword, std::uint64_t lockGeneration);

    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<AuthService> m_auth;
    std::shared_ptr<const SessionSecrets> m_secrets;
    std::shared_ptr<const UiPreferences> m_preferences;
    std::shared_ptr<TimerFactory> m_timers;
    std::shared_ptr<LocalAuth> m_localAuth;
    std::shared_ptr<SessionEvents> m_events;
    std::shared_ptr<PlaintextHolders> m_holders;
    std::unique_ptr<Timer> m_autoLockTimer;
    std::uint64_t m_restartGeneration = 0;
    // Raised by every lock: an unlock that began under another value was overtaken by a lock.
    std::uint64_t m_lockGeneration = 0;
    LockState m_state = LockedState{};
};

extern const Provider<LockNotifier> LockStateProvider;
extern const Provider<LocalAuth> LocalAuthProvider;

} // namespace kelvory
