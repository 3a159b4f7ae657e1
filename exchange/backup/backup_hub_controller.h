#pragma once

#include "exchange/backup/standalone_backup_service.h"

#include "platform/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

class BorrowedServerSession;
class ServerConfigNotifier;
class SessionUi;
class StandaloneMigrationNotifier;
class StandaloneUnlockNotice;
class StandaloneVaultController;

// What the backup hub is doing. One activity at a time: a backup, a restore and a migration
// all read or replace the vault file, so none starts while another runs.
enum class HubActivity { idle, backingUp, restoring, migrating };

class BackupHubController;

// The hub's one activity taken by work that runs from elsewhere (the cloud screen's backups and
// restores); released when the hold goes.
class HubActivityHold {
public:
    ~HubActivityHold();
    HubActivityHold(const HubActivityHold&) = delete;
    HubActivityHold& operator=(const HubActivityHold&) = delete;

private:
    friend class BackupHubController;
    explicit HubActivityHold(BackupHubController* hub) : m_hub(hub) {}
    QPointer<BackupHubController> m_hub;
};

// The backup and data hub of the standalone vault without its widgets: backup, restore,
// migration to a server account and the switch to server mode, with the one busy flag they
// share with the cloud screen's backups and restores. One per container, so the flag holds
// across settings pages opened one after another.
class BackupHubController : public QObject {
    Q_OBJECT
public:
    BackupHubController(std::shared_ptr<StandaloneBackupService> backups,
                        std::shared_ptr<StandaloneVaultController> vault,
                        std::function<std::shared_ptr<StandaloneMigrationNotifier>()> migration,
                        std::shared_ptr<ServerConfigNotifier> server, std::shared_ptr<SessionUi> ui,
                        std::function<QCoro::Task<>(QString mode)> storeMode,
                        std::function<std::shared_ptr<BorrowedServerSession>()> serverSession,
                        std::shared_ptr<StandaloneUnlockNotice> notice = nullptr, QObject* parent = nullptr);

    HubActivity activity() const { return m_activity; }
    bool busy() const;
    // Items the last migration has moved so far; none until its first item.
    std::optional<int> migrationProgress() const { return m_migrated; }
    // Of the last migration: the items it found on the server already and did not send, once
    // it finished; the items on the server when it failed (none when it failed before it could
    // tell, and once it finished).
    int migrationItemsAlreadyThere() const;
    std::optional<int> migrationItemsOnServer() const;

    // Each action throws AppError "backup_hub_busy" while another one runs.
    // The saved path; the service's failures ("backup_cancelled" for a dismissed dialog).
    QCoro::Task<QString> createStandaloneBackup();
    // Stages and checks the chosen file, asks for the backup's master password over
    // `context`, locks the vault and swaps the file in; the unlock screen then says why. False when the
    // password dialog was cancelled (nothing changed); throws the failure of the check or the swap.
    QCoro::Task<bool> restoreStandaloneBackup(QString chosenPath, QPointer<QObject> context);
    // Takes the one activity for work the hub does not run itself; "backup_hub_busy" while
    // another one runs.
    std::unique_ptr<HubActivityHold> hold(HubActivity activity);
    // restoreStandaloneBackup under a hold the caller took (a cloud restore holds it across
    // its download).
    QCoro::Task<bool> restoreHeldBackup(QString chosenPath, QPointer<QObject> context);
    // Whether an internal or an external server address is set; the migration needs one.
    QCoro::Task<bool> hasServerAddress();
    // A server session for the migration and Secrets Manager: true when one is open, after
    // the sign-in over `context` when none was; false when the user cancelled it.
    QCoro::Task<bool> openServerSession(QPointer<QObject> context);
    // Ends the session openServerSession signed in for, unless a migration kept it.
    QCoro::Task<> endServerSession();
    // The existing migration of the standalone vault to the signed-in account; throws its
    // failure, after ending a session signed in for it. On success the vault mode is "server"
    // and has been read again, and the session stays as the server mode's own.
    QCoro::Task<> migrateStandaloneVaultToServer();
    // Stores "server" as the vault mode and has it read again; the standalone vault stays.
    QCoro::Task<> switchVaultModeToServer();

signals:
    void changed();

private:
    friend class HubActivityHold;
    void begin(HubActivity activity);
    void finish();
    // The migration's notifier, built at the first migration: it brings the whole server
    // session with it, which a backup or a restore never needs.
    StandaloneMigrationNotifier& migration();
    // Built at the first sign-in, for the same reason.
    BorrowedServerSession& serverSession();

    std::shared_ptr<StandaloneBackupService> m_backups;
    std::shared_ptr<StandaloneVaultController> m_vault;
    std::function<std::shared_ptr<StandaloneMigrationNotifier>()> m_migrationProvider;
    std::shared_ptr<StandaloneMigrationNotifier> m_migration;
    std::shared_ptr<ServerConfigNotifier> m_server;
    std::shared_ptr<SessionUi> m_ui;
    std::function<QCoro::Task<>(QString mode)> m_storeMode;
    std::function<std::shared_ptr<BorrowedServerSession>()> m_serverSessionProvider;
    std::shared_ptr<BorrowedServerSession> m_serverSession;
    std::shared_ptr<StandaloneUnlockNotice> m_notice;
    HubActivity m_activity = HubActivity::idle;
    std::optional<int> m_migrated;
};

extern const Provider<BackupHubController> backupHubControllerProvider;

} // namespace kelvory
