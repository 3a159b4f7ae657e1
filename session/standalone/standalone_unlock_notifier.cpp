#include "session/standalone/standalone_unlock_notifier.h"

#include "platform/run_for.h"
#include "session/vault_mode.h"

namespace kelvory {

StandaloneUnlockNotifier::StandaloneUnlockNotifier(std::shared_ptr<const SessionSecrets> storage,
                                                   std::shared_ptr<const UiPreferences> preferences,
                                                   std::shared_ptr<StandaloneKeyStore> keys,
                                                   std::shared_ptr<StandaloneVaultController> controller)
    : m_storage(std::move(storage)), m_preferences(std::move(preferences)), m_keys(std::move(keys)),
      m_controller(std::move(controller)) {}

void StandaloneUnlockNotifier::setState(StandaloneUnlockState s) {
    m_state = std::move(s);
    emit changed();
}

void StandaloneUnlockNotifier::resetStandaloneUnlock() {
    if (std::holds_alternative<StandaloneUnlockFailed>(m_state)) {
        setState(StandaloneUnlockIdle{});
    }
}

void StandaloneUnlockNotifier::finish(const std::optional<Failure>& failure) {
    if (failure) {
        setState(StandaloneUnlockFailed{*failure});
    } else {
        setState(StandaloneUnlockDone{});
    }
}

QCoro::Task<> StandaloneUnlockNotifier::runStep(QCoro::Task<std::optional<Failure>> step) {
    const Steps steps(this);
    std::optional<Failure> failure;
    try {
        failure = co_await steps(std::move(step));
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    finish(failure);
}

namespace {

// Whether a lock came since the unlock or creation began (the controller's lock generation
// moved on); the step then ends with the vault locked.
class LockWatch {
public:
    explicit LockWatch(std::shared_ptr<StandaloneVaultController> controller)
        : m_controller(std::move(controller)), m_generation(m_controller->lockGeneration()) {}
    bool overtaken() const { return m_controller->lockGeneration() != m_generation; }
    static Failure failure() {
        return {QStringLiteral("vault_locked"), QStringLiteral("locked while unlocking")};
    }

private:
    std::shared_ptr<StandaloneVaultController> m_controller;
    std::uint64_t m_generation;
};

// The keys are derived aside and go into the vault's key store only when no lock came
// meanwhile, with no await between that check and the install, so a lock is never undone by
// keys arriving after it. The aside copy is wiped when it goes.
// The load that ends an unlock or a creation: a vault whose file cannot be opened (a read-only
// data folder, a full disk) ends the step with that failure and its keys wiped, so the screen
// says why instead of waiting for a vault that never opens.
QCoro::Task<std::optional<Failure>> loadAfterUnlock(const LockWatch& watch,
                                                    std::shared_ptr<StandaloneVaultController> controller) {
    co_await controller->loadStandaloneVault();
    if (watch.overtaken()) {
        co_return LockWatch::failure(); // the lock wiped the keys; the load published nothing
    }
    const StandaloneVaultState state = controller->state();
    if (const auto* failed = std::get_if<StandaloneVaultError>(&state)) {
        const Failure failure = failed->failure;
        controller->lockStandaloneVault();
        co_return failure;
    }
    co_return std::nullopt;
}

bool installUnlessLocked(const LockWatch& watch, StandaloneKeyStore& derived, StandaloneKeyStore& keys) {
    if (watch.overtaken() || !derived.encryptionKey() || !derived.macKey()) {
        return false;
    }
    keys.install(derived.encryptionKey()->clone(), derived.macKey()->clone());
    derived.wipe();
    return true;
}

QCoro::Task<std::optional<Failure>> unlockStep(std::shared_ptr<const SessionSecrets> storage,
                                               std::shared_ptr<StandaloneKeyStore> keys,
                                               std::shared_ptr<StandaloneVaultController> controller,
                                               QString password) {
    const LockWatch watch(controller);
    // A failed read must not look like "no vault": the create screen would then replace
    // the salt and make the whole vault unreadable.
    const auto salt = co_await storage->readStandaloneSaltOrFail();
    const auto verifier = co_await storage->readStandaloneVerifierOrFail();
    if (watch.overtaken()) {
        co_return LockWatch::failure();
    }
    if (!salt || !verifier) {
        co_return Failure{QStringLiteral("standalone_vault_not_found"), {}};
    }
    StandaloneKeyStore derived;
    co_await deriveStandaloneKeys(derived, password, *salt);
    const QString computed = co_await computeStandaloneVerifier(derived);
    if (watch.overtaken()) {
        co_return LockWatch::failure();
    }
    if (computed != *verifier) {
        co_return Failure{QStringLiteral("wrong_password"), {}};
    }
    if (!installUnlessLocked(watch, derived, *keys)) {
        co_return LockWatch::failure();
    }
    co_return co_await loadAfterUnlock(watch, controller);
}

QCoro::Task<std::optional<Failure>> createStep(std::shared_ptr<const SessionSecrets> storage,
                                               std::shared_ptr<const UiPreferences> preferences,
                                               std::shared_ptr<StandaloneKeyStore> keys,
                                               std::shared_ptr<StandaloneVaultController> controller,
                                               QString password) {
    const LockWatch watch(controller);
    const QString salt = newStandaloneSalt();
    StandaloneKeyStore derived;
    co_await deriveStandaloneKeys(derived, password, salt);
    const QString verifier = co_await computeStandaloneVerifier(derived);
    // A salt or verifier that did not reach the store would leave a vault that can never be
    // unlocked again: stop here instead (the derived keys were never installed).
    co_await storage->writeStandaloneSaltOrFail(salt);
    co_await storage->writeStandaloneVerifierOrFail(verifier);
    co_await writeVaultModeChecked(preferences, QStringLiteral("standalone"));
    // Locked meanwhile: the vault exists and stays locked until its password is given again.
    if (!installUnlessLocked(watch, derived, *keys)) {
        co_return LockWatch::failure();
    }
    co_return co_await loadAfterUnlock(watch, controller);
}

} // namespace

QCoro::Task<> StandaloneUnlockNotifier::unlockStandaloneVault(QString password) {
    setState(StandaloneUnlockBusy{});
    co_await runStep(unlockStep(m_storage, m_keys, m_controller, std::move(password)));
}

QCoro::Task<> StandaloneUnlockNotifier::createStandaloneVault(QString password) {
    setState(StandaloneUnlockBusy{});
    co_await runStep(createStep(m_storage, m_preferences, m_keys, m_controller, std::move(password)));
}

const Provider<StandaloneUnlockNotifier> StandaloneUnlockNotifierProvider{
    "StandaloneUnlockNotifierProvider", [](ProviderContainer& c) {
        const auto storage = c.read(SecureStorageProvider);
        return std::make_shared<StandaloneUnlockNotifier>(
            storage, storage, c.read(StandaloneKeyStoreProvider), c.read(StandaloneVaultControllerProvider));
    }};

} // namespace kelvory
