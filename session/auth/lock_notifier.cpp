#include "session/auth/lock_notifier.h"

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "platform/async.h"
#include "platform/clock_providers.h"
#include "platform/crypto/thread_state.h"
#include "session/auth/auth_service.h"
#include "session/auth/session_hooks.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"

namespace kelvory {

const Provider<LocalAuth> LocalAuthProvider{"LocalAuthProvider",
                                            [](ProviderContainer&) { return createPlatformLocalAuth(); }};

LockNotifier::LockNotifier(ProviderContainer& container)
    : m_container(container), m_storage(container.read(SecureStorageProvider)),
      m_timers(container.read(timerFactoryProvider)), m_localAuth(container.read(LocalAuthProvider)) {
    if (m_container.read(CryptoProvider)->isUnlocked()) {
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
    m_container.read(CryptoProvider)->wipeKeys();
    const auto hooks = m_container.read(SessionHooksProvider);
    if (hooks->clearVaultOnLock) {
        hooks->clearVaultOnLock();
    }
    if (hooks->cleanTempDir) {
        hooks->cleanTempDir();
    }
    // Also after a standalone vault's lock, which leaves the server key store alone.
    crypto::resetThreadCryptoState();
    setState(LockedState{});
}

void LockNotifier::onSessionUnlocked() {
    // After a login the user key may still be on its way (the first sync brings it when the
    // token answer had none); the master key is there only once the server accepted it.
    if (!m_container.read(CryptoProvider)->hasMasterKey()) {
        return;
    }
    setState(UnlockedState{});
    fireAndForget(restartAutoLockTimer(), QStringLiteral("LockNotifier"));
    if (const auto hooks = m_container.read(SessionHooksProvider); hooks->loadVault) {
        fireAndForget(hooks->loadVault(), QStringLiteral("LockNotifier"));
    }
}

QCoro::Task<UnlockResult> LockNotifier::unlockWithPassword(QString masterPassword) {
    QPointer<LockNotifier> guard(this);
    const auto gone = [] { return UnlockResult::failed(QStringLiteral("cancelled")); };
    try {
        auto auth = m_container.read(AuthServiceProvider);
        UnlockResult result = co_await auth->unlockWithMasterPassword(masterPassword);
        if (!result) {
            co_return result;
        }
        if (!alive(guard)) {
            co_return gone();
        }
        setState(UnlockedState{});
        co_await restartAutoLockTimer();
        if (!alive(guard)) {
            co_return gone();
        }
        if (const auto hooks = m_container.read(SessionHooksProvider); hooks->loadVault) {
            co_await hooks->loadVault();
        }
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
    const std::optional<int> minutes = co_await m_storage->readAutoLockMinutes();
    if (!alive(guard) || !minutes || *minutes <= 0) {
        co_return;
    }
    // Restarts may overlap: whichever arms last replaces the timer of the other, so at most
    // one auto-lock is ever pending.
    m_autoLockTimer = m_timers->createTimer([this] { lockVault(); });
    m_autoLockTimer->start(static_cast<std::int64_t>(*minutes) * 60'000);
}

void LockNotifier::onUserActivity() {
    if (!isLocked()) {
        fireAndForget(restartAutoLockTimer(), QStringLiteral("LockNotifier"));
    }
}

QCoro::Task<bool> LockNotifier::isBiometricUnlockAvailable() {
    try {
        auto storage = m_storage;
        auto localAuth = m_localAuth;
        const std::optional<QString> saved = co_await storage->readSavedPassword();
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
    try {
        auto localAuth = m_localAuth;
        const QStringList kinds = co_await localAuth->availableBiometrics();
        if (kinds.isEmpty()) {
            co_return false;
        }
        if (!(co_await localAuth->authenticate(reason, BiometricRequestOptions{}))) {
            co_return false;
        }
        if (!alive(guard)) {
            co_return false;
        }
        const auto saved = co_await m_storage->readSavedPassword();
        if (!saved || !alive(guard)) {
            co_return false;
        }
        const UnlockResult unlocked = co_await unlockWithPassword(*saved);
        co_return static_cast<bool>(unlocked);
    } catch (const std::exception&) {
        co_return false;
    }
}

const Provider<LockNotifier> LockStateProvider{
    "LockStateProvider", [](ProviderContainer& c) { return std::make_shared<LockNotifier>(c); }};

const std::vector<std::optional<int>>& autoLockChoices() {
    static const std::vector<std::optional<int>> choices{std::nullopt, 1, 5, 15, 30, 60};
    return choices;
}

AutoLockMinutesNotifier::AutoLockMinutesNotifier(ProviderContainer& container) : m_container(container) {
    fireAndForget(build(), QStringLiteral("AutoLockMinutes"));
}

QCoro::Task<> AutoLockMinutesNotifier::build() {
    QPointer<AutoLockMinutesNotifier> guard(this);
    const auto minutes = co_await m_container.read(SecureStorageProvider)->readAutoLockMinutes();
    if (!alive(guard) || !m_loading) {
        co_return;
    }
    m_minutes = minutes;
    m_loading = false;
    emit changed();
}

QCoro::Task<> AutoLockMinutesNotifier::setAutoLockMinutes(std::optional<int> minutes) {
    QPointer<AutoLockMinutesNotifier> guard(this);
    co_await m_container.read(SecureStorageProvider)->writeAutoLockMinutes(minutes);
    if (!alive(guard)) {
        co_return;
    }
    m_minutes = minutes;
    m_loading = false;
    emit changed();
    // An unlocked vault counts the new time from now.
    m_container.read(LockStateProvider)->onUserActivity();
}

const Provider<AutoLockMinutesNotifier> AutoLockMinutesProvider{
    "AutoLockMinutesProvider",
    [](ProviderContainer& c) { return std::make_shared<AutoLockMinutesNotifier>(c); }};

namespace {
constexpr std::int64_t kIdleCheckIntervalMs = 15'000;
}

ActivityTracker::ActivityTracker(ProviderContainer& container)
    : m_container(container), m_clock(container.read(clockProvider)), m_lastActivity(m_clock->now()) {
    m_idleTimer = m_container.read(timerFactoryProvider)->createTimer([this] {
        fireAndForget(checkIdleLock(), QStringLiteral("ActivityTracker"));
    });
    m_idleTimer->start(kIdleCheckIntervalMs, true);
    auto lock = m_container.read(LockStateProvider);
    m_wasLocked = lock->isLocked();
    m_lockWatch = connect(lock.get(), &LockNotifier::changed, this, [this, l = lock.get()] {
        const bool locked = l->isLocked();
        if (locked && !m_wasLocked) {
            emit popToFirstRoute();
        }
        m_wasLocked = locked;
    });
    auto standalone = m_container.read(StandaloneVaultControllerProvider);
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
    auto storage = m_container.read(SecureStorageProvider);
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
    if (m_container.read(vaultModeProvider)->isStandalone()) {
        const auto hooks = m_container.read(SessionHooksProvider);
        if (hooks->isStandaloneVaultOpen && hooks->isStandaloneVaultOpen() && hooks->lockStandaloneVault) {
            hooks->lockStandaloneVault();
        }
        co_return;
    }
    auto lock = m_container.read(LockStateProvider);
    if (!lock->isLocked()) {
        lock->lockVault();
    }
}

} // namespace kelvory
