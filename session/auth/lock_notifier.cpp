#include "session/auth/lock_notifier.h"

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/crypto/thread_state.h"
#include "platform/run_for.h"
#include "session/auth/auth_service.h"
#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

namespace kelvory {

const Provider<LocalAuth> LocalAuthProvider{"LocalAuthProvider",
                                            [](ProviderContainer&) { return createPlatformLocalAuth(); }};

LockNotifier::LockNotifier(std::shared_ptr<Crypto> crypto, std::shared_ptr<AuthService> auth,
                           std::shared_ptr<const SessionSecrets> secrets,
                           std::shared_ptr<const UiPreferences> preferences,
                           std::shared_ptr<TimerFactory> timers, std::shared_ptr<LocalAuth> localAuth,
                           std::shared_ptr<SessionEvents> events, std::shared_ptr<PlaintextHolders> holders)
    : m_crypto(std::move(crypto)), m_auth(std::move(auth)), m_secrets(std::move(secrets)),
      m_preferences(std::move(preferences)), m_timers(std::move(timers)), m_localAuth(std::move(localAuth)),
      m_events(std::move(events)), m_holders(std::move(holders)) {
    if (m_crypto->isUnlocked()) {
        m_state = UnlockedState{};
        runFor(this, restartAutoLockTimer(), QStringLiteral("LockNotifier"));
    } else {
        m_state = LockedState{};
    }
}

// A pending auto-lock goes with the notifier.
LockNotifier::~LockNotifier() = default;

void LockNotifier::setState(LockState state) {
    m_state = state;
    emit changed();
}

bool LockNotifier::hasPendingAutoLock() const {
    return m_autoLockTimer && m_autoLockTimer->isActive();
}

void LockNotifier::lockVault() {
    ++m_lockGeneration; // unlocks under way end without opening anything
    // A finger awaited for a re-prompt no longer confirms anything once the vault is locked.
    m_localAuth->cancel();
    m_crypto->wipeKeys();
    // Whoever hears of the lock finds no copy of the vault left anywhere.
    m_holders->letGo(HeldVault::server);
    emit m_events->locked();
    // Also after a standalone vault's lock, which leaves the server key store alone.
    crypto::resetThreadCryptoState();
    setState(LockedState{});
}

void LockNotifier::onSessionUnlocked(std::uint64_t since) {
    if (m_lockGeneration != since) {
        if (isLocked()) {
            m_crypto->wipeKeys();
        }
        return;
    }
    // After a login the user key may still be on its way (the first sync brings it when the
    // token answer had none); the master key is there only once the server accepted it.
    if (!m_crypto->hasMasterKey()) {
        return;
    }
    setState(UnlockedState{});
    runFor(this, restartAutoLockTimer(), QStringLiteral("LockNotifier"));
    emit m_events->unlocked();
}

QCoro::Task<UnlockResult> LockNotifier::unlockWithPassword(QString masterPassword) {
    return unlockSince(std::move(masterPassword), m_lockGeneration);
}

QCoro::Task<UnlockResult> LockNotifier::unlockSince(QString masterPassword, std::uint64_t lockGeneration) {
    const Steps step(this);
    const auto overtaken = [] { return UnlockResult::failed(QStringLiteral("vault_locked")); };
    // Asked after every await: once a lock came, nothing of this unlock may open the vault.
    const std::function<bool()> current =
        step.stillWanted([this, lockGeneration] { return m_lockGeneration == lockGeneration; });
    try {
        auto auth = m_auth;
        UnlockResult result = co_await step(auth->unlockWithMasterPassword(masterPassword, current));
        if (!current()) {
            // The service saw the lock after its last wait and installed nothing; the key store
            // is left alone, since it may hold the keys of a later unlock by now.
            co_return overtaken();
        }
        if (!result) {
            co_return result;
        }
        setState(UnlockedState{});
        co_await step(restartAutoLockTimer());
        if (!current()) {
            co_return overtaken(); // the lock has wiped the keys and set the locked state
        }
        emit m_events->unlocked();
        co_return UnlockResult{};
    } catch (const std::exception& e) {
        // The failure types only: once the notifier is gone its ContextGone goes on to the
        // awaiting screen, which hears the cancellation.
        co_return UnlockResult{failureOf(e)};
    }
}

QCoro::Task<> LockNotifier::restartAutoLockTimer() {
    const Steps step(this);
    if (m_autoLockTimer) {
        m_autoLockTimer->stop();
    }
    const std::optional<int> minutes = co_await step(m_preferences->readAutoLockMinutes());
    if (!minutes || *minutes <= 0) {
        co_return;
    }
    // Restarts may overlap: whichever arms last replaces the timer of the other, so at most
    // one auto-lock is ever pending.
    m_autoLockTimer = m_timers->createTimer([this] { lockVault(); });
    m_autoLockTimer->start(static_cast<std::int64_t>(*minutes) * 60'000);
}

void LockNotifier::cancelAutoLock() {
    m_autoLockTimer.reset();
}

void LockNotifier::onUserActivity() {
    if (!isLocked()) {
        runFor(this, restartAutoLockTimer(), QStringLiteral("LockNotifier"));
    }
}

QCoro::Task<bool> LockNotifier::isBiometricUnlockAvailable() {
    try {
        auto secrets = m_secrets;
        auto localAuth = m_localAuth;
        const std::optional<QString> saved = co_await secrets->readSavedPassword();
        if (!saved) {
            co_return false;
        }
        const QStringList kinds = co_await localAuth->availableBiometrics();
        co_return !kinds.isEmpty();
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> LockNotifier::biometricUnlock(QString reason) {
    // Its awaits are not steps: a notifier gone meanwhile answers false, as a lock does.
    const Steps step(this);
    // A lock while the finger is awaited, or after it, ends this unlock too.
    const std::uint64_t lockGeneration = m_lockGeneration;
    const std::function<bool()> current =
        step.stillWanted([this, lockGeneration] { return m_lockGeneration == lockGeneration; });
    try {
        auto localAuth = m_localAuth;
        const QStringList kinds = co_await localAuth->availableBiometrics();
        if (kinds.isEmpty() || !current()) {
            co_return false;
        }
        if (!(co_await localAuth->authenticate(reason, BiometricRequestOptions{}))) {
            co_return false;
        }
        if (!current()) {
            co_return false;
        }
        auto secrets = m_secrets;
        const auto saved = co_await secrets->readSavedPassword();
        if (!saved || !current()) {
            co_return false;
        }
        const UnlockResult unlocked = co_await unlockSince(*saved, lockGeneration);
        co_return static_cast<bool>(unlocked);
    } catch (const std::exception&) {
        co_return false;
    }
}

void LockNotifier::cancelBiometricUnlock() {
    m_localAuth->cancel();
}

const Provider<LockNotifier> LockStateProvider{
    "LockStateProvider", [](ProviderContainer& c) {
        const auto storage = c.read(SecureStorageProvider);
        return std::make_shared<LockNotifier>(c.read(CryptoProvider), c.read(AuthServiceProvider), storage,
                                              storage, c.read(timerFactoryProvider),
                                              c.read(LocalAuthProvider), c.read(SessionEventsProvider),
                                              c.read(plaintextHoldersProvider));
    }};

} // namespace kelvory
