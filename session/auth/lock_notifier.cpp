#include "session/auth/lock_notifier.h"

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "platform/async.h"
#include "platform/clock_providers.h"
#include "platform/crypto/thread_state.h"
#include "session/auth/auth_service.h"
#include "session/auth/session_events.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"

namespace kelvory {

const Provider<LocalAuth> LocalAuthProvider{"LocalAuthProvider",
                                            [](ProviderContainer&) { return createPlatformLocalAuth(); }};

LockNotifier::LockNotifier(std::shared_ptr<Crypto> crypto, std::shared_ptr<AuthService> auth,
                           std::shared_ptr<const SessionSecrets> secrets,
                           std::shared_ptr<const UiPreferences> preferences,
                           std::shared_ptr<TimerFactory> timers, std::shared_ptr<LocalAuth> localAuth,
                           std::shared_ptr<SessionEvents> events)
    : m_crypto(std::move(crypto)), m_auth(std::move(auth)), m_secrets(std::move(secrets)),
      m_preferences(std::move(preferences)), m_timers(std::move(timers)), m_localAuth(std::move(localAuth)),
      m_events(std::move(events)) {
    if (m_crypto->isUnlocked()) {
        m_state = UnlockedState{};
        fireAndForget(restartAutoLockTimer(), QStringLiteral("LockNotifier"));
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
    emit m_events->locked();
    // Also after a standalone vault's lock, which leaves the server key store alone.
    crypto::resetThreadCryptoState();
    setState(LockedState{});
}

void LockNotifier::onSessionUnlocked() {
    // After a login the user key may still be on its way (the first sync brings it when the
    // token answer had none); the master key is there only once the server accepted it.
    if (!m_crypto->hasMasterKey()) {
        return;
    }
    setState(UnlockedState{});
    fireAndForget(restartAutoLockTimer(), QStringLiteral("LockNotifier"));
    emit m_events->unlocked();
}

QCoro::Task<UnlockResult> LockNotifier::unlockWithPassword(QString masterPassword) {
    return unlockSince(std::move(masterPassword), m_lockGeneration);
}

QCoro::Task<UnlockResult> LockNotifier::unlockSince(QString masterPassword, std::uint64_t lockGeneration) {
    QPointer<LockNotifier> guard(this);
    const auto gone = [] { return UnlockResult::failed(QStringLiteral("cancelled")); };
    const auto overtaken = [] { return UnlockResult::failed(QStringLiteral("vault_locked")); };
    // Asked after every await: once a lock came, nothing of this unlock may open the vault.
    const std::function<bool()> current = [guard, lockGeneration] {
        return alive(guard) && guard->m_lockGeneration == lockGeneration;
    };
    try {
        auto auth = m_auth;
        UnlockResult result = co_await auth->unlockWithMasterPassword(masterPassword, current);
        if (!alive(guard)) {
            co_return gone();
        }
        if (!current()) {
            // The service saw the lock after its last wait and installed nothing; the key store
            // is left alone, since it may hold the keys of a later unlock by now.
            co_return overtaken();
        }
        if (!result) {
            co_return result;
        }
        setState(UnlockedState{});
        co_await restartAutoLockTimer();
        if (!alive(guard)) {
            co_return gone();
        }
        if (!current()) {
            co_return overtaken(); // the lock has wiped the keys and set the locked state
        }
        emit m_events->unlocked();
        co_return UnlockResult{};
    } catch (...) {
        co_return UnlockResult{currentFailure()};
    }
}

QCoro::Task<> LockNotifier::restartAutoLockTimer() {
    QPointer<LockNotifier> guard(this);
    if (m_autoLockTimer) {
        m_autoLockTimer->stop();
    }
    const std::optional<int> minutes = co_await m_preferences->readAutoLockMinutes();
    if (!alive(guard) || !minutes || *minutes <= 0) {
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
        fireAndForget(restartAutoLockTimer(), QStringLiteral("LockNotifier"));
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
    QPointer<LockNotifier> guard(this);
    // A lock while the finger is awaited, or after it, ends this unlock too.
    const std::uint64_t lockGeneration = m_lockGeneration;
    const auto current = [&guard, lockGeneration] {
        return alive(guard) && guard->m_lockGeneration == lockGeneration;
    };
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
                                              c.read(LocalAuthProvider), c.read(SessionEventsProvider));
    }};

const std::vector<std::optional<int>>& autoLockChoices() {
    static const std::vector<std::optional<int>> choices{std::nullopt, 1, 5, 15, 30, 60};
    return choices;
}

AutoLockMinutesNotifier::AutoLockMinutesNotifier(std::shared_ptr<const UiPreferences> storage,
                                                 std::shared_ptr<LockNotifier> lock)
    : m_storage(std::move(storage)), m_lock(std::move(lock)) {
    fireAndForget(build(), QStringLiteral("AutoLockMinutes"));
}

QCoro::Task<> AutoLockMinutesNotifier::build() {
    QPointer<AutoLockMinutesNotifier> guard(this);
    auto storage = m_storage;
    const auto minutes = co_await storage->readAutoLockMinutes();
    if (!alive(guard) || !m_loading) {
        co_return;
    }
    m_minutes = minutes;
    m_loading = false;
    emit changed();
}

QCoro::Task<> AutoLockMinutesNotifier::setAutoLockMinutes(std::optional<int> minutes) {
    QPointer<AutoLockMinutesNotifier> guard(this);
    auto storage = m_storage;
    co_await storage->writeAutoLockMinutes(minutes);
    if (!alive(guard)) {
        co_return;
    }
    m_minutes = minutes;
    m_loading = false;
    emit changed();
    // An unlocked vault counts the new time from now.
    m_lock->onUserActivity();
}

const Provider<AutoLockMinutesNotifier> AutoLockMinutesProvider{
    "AutoLockMinutesProvider", [](ProviderContainer& c) {
        return std::make_shared<AutoLockMinutesNotifier>(c.read(SecureStorageProvider),
                                                         c.read(LockStateProvider));
    }};

namespace {
constexpr std::int64_t kIdleCheckIntervalMs = 15'000;
}

ActivityTracker::ActivityTracker(ProviderContainer& container)
    : m_clock(container.read(clockProvider)), m_storage(container.read(SecureStorageProvider)),
      m_lock(container.read(LockStateProvider)),
      m_standalone(container.read(StandaloneVaultControllerProvider)),
      m_vaultMode(container.read(vaultModeProvider)), m_lastActivity(m_clock->now()) {
    // A stored new mode is seen through the rebuilt instance.
    m_vaultModeSubscription = container.listen(
        vaultModeProvider, [this](std::shared_ptr<VaultMode> mode) { m_vaultMode = std::move(mode); });
    m_idleTimer = container.read(timerFactoryProvider)->createTimer([this] {
        fireAndForget(checkIdleLock(), QStringLiteral("ActivityTracker"));
    });
    m_idleTimer->start(kIdleCheckIntervalMs, true);
    auto lock = m_lock;
    m_wasLocked = lock->isLocked();
    m_lockWatch = connect(lock.get(), &LockNotifier::changed, this, [this, l = lock.get()] {
        const bool locked = l->isLocked();
        if (locked && !m_wasLocked) {
            emit popToFirstRoute();
        }
        m_wasLocked = locked;
    });
    // A sign-out of the server vault leaves as its lock does. The end of the session that the
    // standalone vault's data hub borrowed leaves the standalone user's pages where they are.
    connect(container.read(SessionEventsProvider).get(), &SessionEvents::signedOut, this, [this] {
        if (!m_vaultMode->isStandalone()) {
            emit popToFirstRoute();
        }
    });
    auto standalone = m_standalone;
    m_standaloneWasLoaded = std::holds_alternative<StandaloneVaultLoaded>(standalone->state());
    m_standaloneWatch =
        connect(standalone.get(), &StandaloneVaultController::changed, this, [this, v = standalone.get()] {
            const bool loaded = std::holds_alternative<StandaloneVaultLoaded>(v->state());
            if (m_standaloneWasLoaded && std::holds_alternative<StandaloneVaultLocked>(v->state())) {
                emit popToFirstRoute();
            }
            m_standaloneWasLoaded = loaded;
        });
}

ActivityTracker::~ActivityTracker() {
    disconnect(m_lockWatch);
    disconnect(m_standaloneWatch);
}

void ActivityTracker::recordPointerPress() {
    m_lastActivity = m_clock->now();
}

void ActivityTracker::onApplicationResumed() {
    fireAndForget(checkIdleLock(), QStringLiteral("ActivityTracker"));
}

QCoro::Task<> ActivityTracker::checkIdleLock() {
    QPointer<ActivityTracker> guard(this);
    auto storage = m_storage;
    const auto minutes = co_await storage->readAutoLockMinutes();
    if (!alive(guard) || !m_shown || !minutes) {
        co_return;
    }
    const std::int64_t idleMs =
        (m_clock->now().microsSinceEpoch() - m_lastActivity.microsSinceEpoch()) / 1000;
    if (idleMs < static_cast<std::int64_t>(*minutes) * 60'000) {
        co_return;
    }
    // While the mode is still unknown the server vault is the one to lock.
    if (m_vaultMode->isStandalone()) {
        if (m_standalone->loadedStandaloneState()) {
            m_standalone->lockStandaloneVault();
        }
        co_return;
    }
    if (!m_lock->isLocked()) {
        m_lock->lockVault();
    }
}

} // namespace kelvory
