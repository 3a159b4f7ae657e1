/*
 * Runs a migration of the standalone vault and publishes its stages as one state value, with
 * changed() after each. The service's progress callback rewrites the running state, and its result
 * or exception decides between done and failed. A finished run then makes the app read the vault
 * mode again.
 */
#include "session/migration/standalone_migration_notifier.h"

#include "platform/app_error.h"
#include "platform/run_for.h"
#include "session/vault_mode.h"

namespace kelvory {

StandaloneMigrationNotifier::StandaloneMigrationNotifier(std::shared_ptr<StandaloneMigrationService> service,
                                                         std::function<void()> modeChanged, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_modeChanged(std::move(modeChanged)) {}

QCoro::Task<> StandaloneMigrationNotifier::migrate() {
    if (isRunning()) {
        co_return;
    }
    // Set before the first suspension, so that a second call already finds a run in progress and
    // returns.
    setState(MigrationRunning{});
    const Steps step(this);
    // This copy keeps the service alive while the coroutine is suspended, even if the notifier
    // goes first.
    const std::shared_ptr<StandaloneMigrationService> service = m_service;
    const StandaloneMigrationService::Progress progress = boundTo(this, [this](int done, int total) {
        setState(MigrationRunning{done, total});
    });
    MigrationOutcome outcome;
    std::optional<Failure> failure;
    try {
        outcome = co_await step(service->migrateToServer(progress));
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    if (failure) {
        // The service keeps its count after a failure: a run that stopped with 3 of 10 items on
        // the server gives 3 here.
        setState(MigrationFailed{*failure, service->itemsOnServer()});
        co_return;
    }
    setState(MigrationDone{outcome.total, outcome.unreadable, outcome.alreadyThere});
    if (m_modeChanged) {
        m_modeChanged();
    }
}

void StandaloneMigrationNotifier::setState(MigrationState next) {
    m_state = std::move(next);
    emit changed();
}

const Provider<StandaloneMigrationNotifier> StandaloneMigrationStateProvider{
    "StandaloneMigrationStateProvider", [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        return std::make_shared<StandaloneMigrationNotifier>(
            c.read(StandaloneMigrationProvider), [container] { container->invalidate(vaultModeProvider); });
    }};

} // namespace kelvory
