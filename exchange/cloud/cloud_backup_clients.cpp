/*
 * Builds one client for each cloud service, gathers them in a map by kind, and runs the connection
 * status and the backup actions on that map. The status asks the kinds together and publishes a
 * single outcome, with a generation number that lets only the newest question count. In the
 * controller, connecting, listing, backing up and restoring first mark the kind busy, and backup
 * and restore take the hub's activity before that. A backup flows from snapshot to upload, a
 * restore from download through a working file to the hub.
 */
#include "exchange/cloud/cloud_backup_clients.h"
#include "exchange/cloud/cloud_backup_controller.h"
#include "exchange/cloud/cloud_connection_status.h"

#include "exchange/backup/backup_hub_controller.h"
#include "exchange/backup/standalone_backup_service.h"
#include "platform/private_file.h"

#include "core/work_folder.h"
#include "platform/app_error.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"
#include "platform/worker_job.h"

#include <QCoroSignal>
#include <QFile>

#include <exception>

namespace kelvory {

namespace {

// The clients get the settings as const, so none of them can change the object they share.
std::shared_ptr<const CloudServiceSettings> settingsOf(ProviderContainer& c) {
    return c.read(cloudServiceSettingsProvider);
}

} // namespace

const Provider<GoogleDriveClient> googleDriveClientProvider{
    "googleDriveClientProvider", [](ProviderContainer& c) {
        return std::make_shared<GoogleDriveClient>(c.read(cloudTokenStoreProvider),
                                                   c.read(oauthClientProvider), c.read(clockProvider),
                                                   settingsOf(c));
    }};
const Provider<OneDriveClient> oneDriveClientProvider{
    "oneDriveClientProvider", [](ProviderContainer& c) {
        return std::make_shared<OneDriveClient>(c.read(cloudTokenStoreProvider), c.read(oauthClientProvider),
                                                c.read(clockProvider), settingsOf(c));
    }};
const Provider<DropboxClient> dropboxClientProvider{
    "dropboxClientProvider", [](ProviderContainer& c) {
        return std::make_shared<DropboxClient>(c.read(cloudTokenStoreProvider), c.read(oauthClientProvider),
                                               c.read(clockProvider), settingsOf(c));
    }};
// MEGA takes no OAuth client. It gets a sequence start instead, drawn once when the client is
// made.
const Provider<MegaClient> megaClientProvider{"megaClientProvider", [](ProviderContainer& c) {
                                                  return std::make_shared<MegaClient>(
                                                      c.read(cloudTokenStoreProvider), c.read(clockProvider),
                                                      settingsOf(c), drawMegaSequenceStart());
                                              }};
const Provider<ICloudDriveClient> iCloudDriveClientProvider{
    "iCloudDriveClientProvider", [](ProviderContainer&) { return std::make_shared<ICloudDriveClient>(); }};

// The map needs an entry for every value in kCloudProviderTypes: the status asks each of them, and
// the lookup by `at` throws for a kind that is not here. A new kind therefore has to be added in
// both places.
const Provider<CloudBackupClients> cloudBackupClientsProvider{
    "cloudBackupClientsProvider", [](ProviderContainer& c) {
        return std::make_shared<CloudBackupClients>(
            std::map<CloudProviderType, std::shared_ptr<CloudBackupProvider>>{
                {CloudProviderType::googleDrive, c.read(googleDriveClientProvider)},
                {CloudProviderType::oneDrive, c.read(oneDriveClientProvider)},
                {CloudProviderType::dropbox, c.read(dropboxClientProvider)},
                {CloudProviderType::mega, c.read(megaClientProvider)},
                {CloudProviderType::iCloud, c.read(iCloudDriveClientProvider)}});
    }};

CloudConnectionStatus::CloudConnectionStatus(std::shared_ptr<CloudBackupClients> clients)
    : m_clients(std::move(clients)) {
    // The first question starts with the object, so the state leaves loading without an outside
    // call to refresh.
    refresh();
}

void CloudConnectionStatus::refresh() {
    // The number goes up before the question starts, which makes any question still running
    // outdated. After two quick calls load(1) and load(2) run; when load(1) ends it finds
    // m_generation at 2 and drops its answer.
    runFor(this, load(++m_generation), QStringLiteral("CloudConnectionStatus"));
}

// Waits until no question is open and an outcome exists. A failed outcome ends the wait too and is
// not thrown, so the caller has to look at state() afterwards.
QCoro::Task<> CloudConnectionStatus::ready() {
    const Steps step(this);
    // The status comes in as a parameter, not a capture: a coroutine copies its parameters into
    // its own frame, while captures live only as long as the lambda object.
    const auto nextChange = [](CloudConnectionStatus* status) -> QCoro::Task<> {
        co_await qCoro(status, &CloudConnectionStatus::changed);
    };
    // Tested again after each changed(), because a slot may have called refresh by then. m_loading
    // is needed beside the state, as an old map or failure stays in m_state while a new question
    // runs.
    while (m_loading || std::holds_alternative<CloudStatusLoading>(m_state)) {
        co_await step(nextChange(this));
    }
}

QCoro::Task<> CloudConnectionStatus::load(int generation) {
    const Steps step(this);
    m_loading = true;
    const std::shared_ptr<CloudBackupClients> clients = m_clients;
    // All five questions start before any answer is awaited.
    std::vector<QCoro::Task<bool>> asked;
    // A QCoro task runs from the moment it is created, so this loop is what makes the questions
    // overlap; awaiting inside it would ask them one after another.
    for (CloudProviderType kind : kCloudProviderTypes) {
        asked.push_back(clients->isConnected(kind));
    }
    CloudConnectionMap map;
    std::optional<Failure> failure;
    std::size_t i = 0;
    for (CloudProviderType kind : kCloudProviderTypes) {
        try {
            // The index advances before the await can throw, so a failed question still leaves `i`
            // at the next kind's task.
            map[kind] = co_await step(std::move(asked[i++]));
        } catch (const ContextGone&) {
            // The status object is gone, so nothing below may touch its members; this is not a
            // provider's failure.
            throw;
        } catch (...) {
            // The first failure in kind order is kept and the loop goes on to await the rest. If
            // oneDrive and mega both fail, oneDrive's failure is shown, even when mega's came
            // earlier.
            if (!failure) {
                failure = currentFailure();
            }
        }
    }
    CloudConnectionState next =
        failure ? CloudConnectionState(CloudStatusFailed{*failure}) : CloudConnectionState(map);
    // Leaves m_loading set on purpose: the newer question is still open and clears it itself.
    if (generation != m_generation) {
        co_return; // a later question supersedes this one
    }
    // Flag and state are both final before the signal, so a slot or a waiting ready() sees the
    // finished outcome.
    m_loading = false;
    m_state = std::move(next);
    emit changed();
}

const Provider<CloudConnectionStatus> cloudConnectionStatusProvider{
    "cloudConnectionStatusProvider", [](ProviderContainer& c) {
        return std::make_shared<CloudConnectionStatus>(c.read(cloudBackupClientsProvider));
    }};

CloudBackupController::CloudBackupController(std::shared_ptr<CloudBackupClients> clients,
                                             std::shared_ptr<CloudConnectionStatus> status,
                                             std::shared_ptr<StandaloneBackupService> backups,
                                             std::shared_ptr<BackupHubController> hub)
    : m_clients(std::move(clients)), m_status(std::move(status)), m_backups(std::move(backups)),
      m_hub(std::move(hub)) {
    // The hub's activity decides whether a backup or a restore may start here too.
    QObject::connect(m_hub.get(), &BackupHubController::changed, this, &CloudBackupController::changed);
}

bool CloudBackupController::backupOrRestoreRunning() const {
    // The hub alone is enough to ask, since backups and restores started here hold its activity as
    // well.
    return m_hub->busy();
}

// An action's outcome goes back to its caller also when the controller went meanwhile (its
// work holds what it needs and awaits without steps); only the mark needs the controller.
auto CloudBackupController::markBusy(CloudProviderType kind) {
    // Checked before anything is inserted, so a refused call cannot take off the mark of the
    // action that is running. The return type is deduced, which is why this definition has to stay
    // above the methods that call it.
    if (m_busy.contains(kind)) {
        throw AppError(QStringLiteral("cloud_provider_busy"), cloudProviderName(kind));
    }
    m_busy.insert(kind);
    emit changed();
    return atEnd(this, [this, kind] { end(kind); });
}

void CloudBackupController::end(CloudProviderType kind) {
    m_busy.erase(kind);
    emit changed();
}

QCoro::Task<> CloudBackupController::connectProvider(CloudProviderType kind) {
    // Locals go in reverse order: the status is asked again first, then the busy mark comes off.
    const auto busy = markBusy(kind);
    const auto status = m_status;
    // Asked again however the connection ended (a refused start asks nothing).
    const auto refresh = qScopeGuard([status] { status->refresh(); });
    // This share keeps the clients alive while the sign-in is suspended, even if the controller
    // goes.
    const auto clients = m_clients;
    co_await clients->connect(kind);
}

QCoro::Task<> CloudBackupController::disconnectProvider(CloudProviderType kind) {
    const auto status = m_status;
    std::exception_ptr failure;
    try {
        co_await m_clients->disconnect(kind);
    } catch (...) {
        // Kept until the status has been asked again, then passed on to the caller.
        failure = std::current_exception();
    }
    status->refresh();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<QString> CloudBackupController::backupToCloud(CloudProviderType kind) {
    // One backup or restore at a time, the hub's included: two snapshots never overlap, and a
    // restore's lock never comes in the middle of one.
    const std::unique_ptr<HubActivityHold> held = m_hub->hold(HubActivity::backingUp);
    // When the kind is already busy, for example with a listing, this throws and `held` gives the
    // hub's activity back on the way out.
    const auto busy = markBusy(kind);
    const auto clients = m_clients;
    const auto backups = m_backups;
    QByteArray snapshot = co_await backups->snapshotStandaloneVault();
    QString id = co_await clients->upload(kind, std::move(snapshot));
    co_return id;
}

QCoro::Task<std::vector<CloudBackupEntry>> CloudBackupController::listBackups(CloudProviderType kind) {
    // Takes only the kind's mark and not the hub's activity, so one kind can be listed while
    // another is backing up.
    const auto busy = markBusy(kind);
    const auto clients = m_clients;
    std::vector<CloudBackupEntry> entries = co_await clients->listBackups(kind);
    co_return entries;
}

QCoro::Task<bool> CloudBackupController::restoreFromCloud(CloudProviderType kind, QString id,
                                                          QPointer<QObject> context) {
    const std::unique_ptr<HubActivityHold> held = m_hub->hold(HubActivity::restoring);
    const auto busy = markBusy(kind);
    const auto clients = m_clients;
    const auto hub = m_hub;
    // C++ allows no co_await inside a catch handler, so the failure is stored and the folder
    // removed after the block.
    std::exception_ptr failure;
    bool restored = false;
    std::shared_ptr<WorkFolder> folder;
    try {
        const QByteArray bytes = co_await clients->download(kind, id);
        // The download's own folder: no other restore writes into it, no lock's clean-up takes
        // it while the file is checked.
        folder = std::make_shared<WorkFolder>();
        const QString path = folder->filePath(QStringLiteral("download.db"));
        // The job carries its own copies of path and bytes, so it does not depend on this
        // coroutine's locals while it runs on the worker.
        auto write = [path, bytes] { writePrivateFileAtomically(path, bytes); };
        co_await runOnWorker(std::move(write));
        // The hub's activity is already held by this call, from before the download until the
        // folder is removed.
        restored = co_await hub->restoreHeldBackup(path, context);
    } catch (...) {
        failure = std::current_exception();
    }
    // Null when the download itself failed, as the folder is only made after it. Otherwise the
    // downloaded vault is removed after success, cancellation and failure alike, before the caller
    // hears of the outcome.
    if (folder) {
        co_await folder->remove();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return restored;
}

const Provider<CloudBackupController> cloudBackupControllerProvider{
    "cloudBackupControllerProvider", [](ProviderContainer& c) {
        // Reading the status provider also creates the status if nothing has read it yet, and so
        // starts its first question.
        return std::make_shared<CloudBackupController>(
            c.read(cloudBackupClientsProvider), c.read(cloudConnectionStatusProvider),
            c.read(standaloneBackupServiceProvider), c.read(backupHubControllerProvider));
    }};

} // namespace kelvory
