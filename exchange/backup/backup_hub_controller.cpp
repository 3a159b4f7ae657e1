/*
 * Runs a vault backup, restore or migration under one shared activity, and opens or ends the
 * server session that a migration needs. begin() takes the activity and finish() gives it back:
 * backups and restores pair the two through a HubActivityHold kept in the coroutine frame, while
 * the migration calls them itself. Coroutines copy the shared pointers they need into locals
 * before they suspend, so those objects outlive a hub destroyed meanwhile. A restore goes through
 * a fixed order: stage, password, row check, lock, commit. The migration notifier and the server
 * session are built on first use and then kept.
 */
#include "exchange/backup/backup_hub_controller.h"

#include "platform/app_error.h"
#include "platform/run_for.h"
#include "session/auth/borrowed_server_session.h"
#include "session/auth/session_ui.h"
#include "session/migration/standalone_migration_notifier.h"
#include "session/server/server_config.h"
#include "session/standalone/standalone_unlock_notice.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"

#include <exception>

namespace kelvory {

namespace {
[[noreturn]] void refuseBusy() {
    throw AppError(QStringLiteral("backup_hub_busy"));
}

// An address of blanks counts as unset, so "  " gives the same answer as no value.
bool isSet(const std::optional<QString>& url) {
    return url && !url->trimmed().isEmpty();
}
} // namespace

// The two provider functions are stored here and not called, so building the hub builds neither
// the migration nor the server session. The notice may be null.
BackupHubController::BackupHubController(
    std::shared_ptr<StandaloneBackupService> backups, std::shared_ptr<StandaloneVaultController> vault,
    std::function<std::shared_ptr<StandaloneMigrationNotifier>()> migration,
    std::shared_ptr<ServerConfigNotifier> server, std::shared_ptr<SessionUi> ui,
    std::function<QCoro::Task<>(QString mode)> storeMode,
    std::function<std::shared_ptr<BorrowedServerSession>()> serverSession,
    std::shared_ptr<StandaloneUnlockNotice> notice, QObject* parent)
    : QObject(parent), m_backups(std::move(backups)), m_vault(std::move(vault)),
      m_migrationProvider(std::move(migration)), m_server(std::move(server)), m_ui(std::move(ui)),
      m_storeMode(std::move(storeMode)), m_serverSessionProvider(std::move(serverSession)),
      m_notice(std::move(notice)) {}

BorrowedServerSession& BackupHubController::serverSession() {
    if (!m_serverSession) {
        m_serverSession = m_serverSessionProvider();
    }
    return *m_serverSession;
}

// The first call goes through serverSession() for its side effect of filling m_serverSession; the
// shared copy then keeps the session alive while the sign-in is awaited.
QCoro::Task<bool> BackupHubController::openServerSession(QPointer<QObject> context) {
    serverSession();
    const std::shared_ptr<BorrowedServerSession> session = m_serverSession;
    co_return co_await session->ensure(std::move(context));
}

// Reads the member instead of calling serverSession(), so ending a session that was never opened
// does not build one.
QCoro::Task<> BackupHubController::endServerSession() {
    if (const std::shared_ptr<BorrowedServerSession> session = m_serverSession) {
        co_await session->end();
    }
}

// The signal is connected inside the first-use branch, so later calls add no second handler; with
// this as its context, the connection goes when the hub does.
StandaloneMigrationNotifier& BackupHubController::migration() {
    if (!m_migration) {
        m_migration = m_migrationProvider();
        connect(m_migration.get(), &StandaloneMigrationNotifier::changed, this, [this] {
            // Kept before the new mode is read: the server vault opens in this session.
            if (std::holds_alternative<MigrationDone>(m_migration->state()) && m_serverSession) {
                m_serverSession->adopt();
            }
            // Progress counts only under the hub's own migration and once a total is known: done 3
            // of 10 stores 3, while a total of 0 leaves the value absent.
            if (const auto* running = std::get_if<MigrationRunning>(&m_migration->state());
                running && m_activity == HubActivity::migrating && running->total > 0) {
                m_migrated = running->done;
                emit changed();
            }
        });
    }
    return *m_migration;
}

int BackupHubController::migrationItemsAlreadyThere() const {
    const auto* done = m_migration ? std::get_if<MigrationDone>(&m_migration->state()) : nullptr;
    return done ? done->alreadyThere : 0;
}

std::optional<int> BackupHubController::migrationItemsOnServer() const {
    const auto* failed = m_migration ? std::get_if<MigrationFailed>(&m_migration->state()) : nullptr;
    return failed ? failed->itemsOnServer : std::nullopt;
}

// The notifier is asked too, because a migration can be running while m_activity is idle.
bool BackupHubController::busy() const {
    return m_activity != HubActivity::idle || (m_migration && m_migration->isRunning());
}

// The check and the assignment have no suspension point between them, so two coroutines on the
// hub's thread cannot both take the activity.
void BackupHubController::begin(HubActivity activity) {
    if (busy()) {
        refuseBusy();
    }
    m_activity = activity;
    emit changed();
}

void BackupHubController::finish() {
    m_activity = HubActivity::idle;
    emit changed();
}

QCoro::Task<QString> BackupHubController::createStandaloneBackup() {
    const std::unique_ptr<HubActivityHold> held = hold(HubActivity::backingUp);
    const std::shared_ptr<StandaloneBackupService> backups = m_backups;
    co_return co_await backups->backupStandaloneVault();
}

// The QPointer is null once the hub is destroyed, so a hold that outlives it releases nothing.
HubActivityHold::~HubActivityHold() {
    if (m_hub) {
        m_hub->finish();
    }
}

// begin() throws before the hold exists; a refused caller therefore gets no object whose
// destructor would release the activity of the work already running.
std::unique_ptr<HubActivityHold> BackupHubController::hold(HubActivity activity) {
    begin(activity);
    return std::unique_ptr<HubActivityHold>(new HubActivityHold(this));
}

QCoro::Task<bool> BackupHubController::restoreStandaloneBackup(QString chosenPath,
                                                               QPointer<QObject> context) {
    const std::unique_ptr<HubActivityHold> held = hold(HubActivity::restoring);
    co_return co_await restoreHeldBackup(std::move(chosenPath), std::move(context));
}

QCoro::Task<bool> BackupHubController::restoreHeldBackup(QString chosenPath, QPointer<QObject> context) {
    const std::shared_ptr<StandaloneBackupService> backups = m_backups;
    const std::shared_ptr<StandaloneVaultController> vault = m_vault;
    const std::shared_ptr<SessionUi> ui = m_ui;
    const std::shared_ptr<StandaloneUnlockNotice> notice = m_notice;
    StagedRestore checked = co_await backups->stageRestore(chosenPath);
    // Shared because the password check writes its result and the row counts into this object, and
    // the steps after the dialog read them from the same one.
    auto staged = std::make_shared<StagedRestore>(std::move(checked));
    // A lock while the file was picked or downloaded ends the restore here: its question
    // would open over the lock screen and the vault be replaced behind it.
    if (std::holds_alternative<StandaloneVaultLocked>(vault->state())) {
        backups->discardRestore(*staged);
        throw AppError(QStringLiteral("vault_locked"));
    }
    const SessionUi::PasswordCheck check = [backups, staged](QString password) {
        return backups->checkRestorePassword(*staged, std::move(password));
    };
    std::optional<bool> answered;
    std::exception_ptr failure;
    try {
        answered = co_await ui->askMasterPassword(context, check);
    } catch (...) {
        failure = std::current_exception();
    }
    // A dialog that threw, a cancelled one and an answer without a completed check all end here
    // with the staged copy discarded; only the first rethrows, the others return false.
    if (failure || !answered.value_or(false) || !staged->passwordChecked) {
        backups->discardRestore(*staged);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return false;
    }
    // Refused while the vault is still open: a backup that would lose rows replaces nothing.
    if (staged->unreadableRows > 0) {
        // With 2 unreadable rows of 50, the error carries "2/50" and the vault stays unlocked.
        backups->discardRestore(*staged);
        throw unreadableRowsError(*staged);
    }
    // Locked before the swap: nothing may open the file between its close and the rename, and
    // the restored vault wants its own master password anyway.
    vault->lockStandaloneVault();
    // A failed commit throws past the notice, so the unlock screen does not announce a restore
    // that did not happen; the vault is already locked by then.
    co_await backups->commitRestore(*staged);
    if (notice) {
        notice->set(StandaloneUnlockNotice::Reason::restored);
    }
    co_return true;
}

QCoro::Task<bool> BackupHubController::hasServerAddress() {
    const std::shared_ptr<ServerConfigNotifier> server = m_server;
    // The configuration is read only after this wait, so one that is still loading is not taken
    // for a missing address.
    co_await server->ready();
    const std::optional<ServerConfig>& config = server->value();
    co_return config && (isSet(config->internalUrl) || isSet(config->externalUrl));
}

QCoro::Task<> BackupHubController::migrateStandaloneVaultToServer() {
    begin(HubActivity::migrating);
    // Cleared after begin() has accepted the run, so a refused second call leaves the running
    // migration's count alone.
    m_migrated.reset();
    emit changed();
    std::shared_ptr<StandaloneMigrationNotifier> notifier;
    try {
        // Building the notifier can throw; inside the try, that gives the activity back before the
        // error goes on.
        migration();
        notifier = m_migration;
    } catch (...) {
        finish();
        throw;
    }
    // Not a step: the migration's failure still reaches whoever awaits it when the hub is gone
    // meanwhile; only the hub's own state and session need the hub.
    std::shared_ptr<BorrowedServerSession> session;
    const auto finished = boundTo(this, [this, &session] {
        finish();
        session = m_serverSession;
    });
    co_await notifier->migrate();
    finished();
    // The migration reports this failure through its state, which is turned into an exception
    // here. The failure is copied first, since the pointer leads into a state that may be replaced
    // while the session ends.
    if (const auto* failed = std::get_if<MigrationFailed>(&notifier->state())) {
        const Failure failure = failed->failure;
        // A session signed in for this run ends with it; the next run signs in again.
        if (session) {
            co_await session->end();
        }
        throw AppError(failure.code, failure.detail);
    }
}

QCoro::Task<> BackupHubController::switchVaultModeToServer() {
    return m_storeMode(QStringLiteral("server"));
}

const Provider<BackupHubController> backupHubControllerProvider{
    "backupHubControllerProvider", [](ProviderContainer& c) {
        // The lambdas keep the container's address and read from it when called, so the container
        // has to outlive the hub's use of them.
        ProviderContainer* container = &c;
        return std::make_shared<BackupHubController>(
            c.read(standaloneBackupServiceProvider), c.read(StandaloneVaultControllerProvider),
            [container] { return container->read(StandaloneMigrationStateProvider); },
            c.read(ServerConfigProvider), c.read(SessionUiProvider),
            [container](QString mode) { return storeVaultMode(*container, std::move(mode)); },
            [container] { return container->read(BorrowedServerSessionProvider); },
            c.read(standaloneUnlockNoticeProvider));
    }};

} // namespace kelvory
