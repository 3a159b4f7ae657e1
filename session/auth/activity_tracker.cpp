#include "session/auth/activity_tracker.h"

#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_events.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"

namespace kelvory {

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
        runFor(this, checkIdleLock(), QStringLiteral("ActivityTracker"));
    });
    m_idleTimer->start(kIdleCheckIntervalMs, true);
    // A sign-out of the server vault leaves as its lock does. The end of the session that the
    // standalone vault's data hub borrowed leaves the standalone user's pages where they are.
    const auto events = container.read(SessionEventsProvider);
    connect(events.get(), &SessionEvents::signedOut, this, [this] {
        if (!m_vaultMode->isStandalone()) {
            emit popToFirstRoute();
        }
    });
    connect(events.get(), &SessionEvents::unlocked, this, &ActivityTracker::recordActivity);
    m_standaloneWasOpen = m_standalone->loadedStandaloneState().has_value();
    connect(m_standalone.get(), &StandaloneVaultController::changed, this, [this] {
        const bool open = std::holds_alternative<StandaloneVaultLoaded>(m_standalone->state());
        if (open && !m_standaloneWasOpen) {
            recordActivity();
        }
        m_standaloneWasOpen = open;
    });
}

void ActivityTracker::recordActivity() {
    m_lastActivity = m_clock->now();
}

void ActivityTracker::onApplicationResumed() {
    runFor(this, checkIdleLock(), QStringLiteral("ActivityTracker"));
}

QCoro::Task<> ActivityTracker::checkIdleLock() {
    const Steps step(this);
    auto storage = m_storage;
    const auto minutes = co_await step(storage->readAutoLockMinutes());
    if (!m_shown || !minutes) {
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
