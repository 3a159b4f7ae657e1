/*
 * Keeps the auto-lock setting in memory and in the store. The constructor starts a read of the
 * stored value, setAutoLockMinutes writes a new one, and both announce the result through
 * changed().
 */
#include "session/auth/auto_lock_minutes.h"

#include "core/secure_storage.h"
#include "platform/run_for.h"
#include "session/auth/lock_notifier.h"

namespace kelvory {

const std::vector<std::optional<int>>& autoLockChoices() {
    static const std::vector<std::optional<int>> choices{std::nullopt, 1, 5, 15, 30, 60};
    return choices;
}

AutoLockMinutesNotifier::AutoLockMinutesNotifier(std::shared_ptr<const UiPreferences> storage,
                                                 std::shared_ptr<LockNotifier> lock)
    : m_storage(std::move(storage)), m_lock(std::move(lock)) {
    runFor(this, build(), QStringLiteral("AutoLockMinutes"));
}

QCoro::Task<> AutoLockMinutesNotifier::build() {
    const Steps step(this);
    auto storage = m_storage;
    const auto minutes = co_await step(storage->readAutoLockMinutes());
    // A set that finished during the read has already cleared m_loading. Its value is newer and
    // must not be replaced by the one read.
    if (!m_loading) {
        co_return;
    }
    m_minutes = minutes;
    m_loading = false;
    emit changed();
}

QCoro::Task<> AutoLockMinutesNotifier::setAutoLockMinutes(std::optional<int> minutes) {
    const Steps step(this);
    auto storage = m_storage;
    // Written first: if this throws, minutes() keeps the old value and no change is announced.
    co_await step(storage->writeAutoLockMinutes(minutes));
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

} // namespace kelvory
