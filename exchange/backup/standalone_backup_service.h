#pragma once

#include "core/secure_storage_views.h"
#include "core/standalone_vault_db.h"
#include "exchange/export/save_file_dialog.h"
#include "platform/app_error.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

class StandaloneVaultController;

// The suggested name of a backup.
inline const QString kVaultBackupFileName = QStringLiteral("kelvory_backup.db");
inline const QString kVaultBackupExtension = QStringLiteral("db");

// What a backup file carries beside the vault's rows: the salt and the verifier of the master
// password in force when it was made. A plain copy of a vault file carries neither.
struct VaultBackupMeta {
    std::optional<QString> salt;
    std::optional<QString> verifier;
    bool carriesKeys() const { return salt && verifier; }
};

// Checks a file as a vault backup without trusting it: opened read-only and immutable (no
// journal, WAL or shared-memory file is made or read beside it) with SQLite's defensive
// settings (no triggers, views or untrusted schema functions), quick_check, user_version 1 or 2,
// exactly the vault's tables with their columns (indexes on them allowed), no trigger or view,
// and a salt of 32 hexadecimal digits and a verifier of 44 base64 characters when they are
// there. Anything else, an unreadable file included, throws AppError "not_a_vault_backup".
// Blocking: run it on a worker.
VaultBackupMeta inspectVaultBackup(const QString& path);

// A backup checked and rebuilt next to the vault file, waiting for the master password and the
// swap. Discard it when the restore does not go on.
struct StagedRestore {
    QString path;
    VaultBackupMeta meta;
    bool passwordChecked = false;
    // Known once the password matched: the item and folder rows, and those of them that its
    // keys do not open (a changed byte, a damaged text), which the vault would never show.
    int rows = 0;
    int unreadableRows = 0;
};

// The refusal of a backup with rows its keys do not open: "backup_rows_unreadable", its detail
// "<unreadable>/<rows>" (restoreFailureText names both).
AppError unreadableRowsError(const StagedRestore& staged);

// Backs the standalone vault up to a file the user places, and replaces it with such a file.
//
// The backup starts from SQLite's own consistent copy of the open database (VACUUM INTO, taken
// on the database's worker between two of its jobs) in a working folder of its own; the live
// file is never copied byte for byte. A backup file and a restored vault alike are rebuilt: a
// new file with the app's own schema and journal mode, the checked rows copied over, so what
// a backup declared beside its rows (constraints, indexes, types, WAL) never reaches the vault.
// A backup's bytes pass the restore's inspection before they are handed out. A lock while a
// backup runs ends it with "vault_locked". A restore copies the chosen file, checks the copy
// and rebuilds it next to the vault file; the vault file is replaced by a rename on the same file system only
// once the copy passed and the master password matched, so an interruption at any point
// leaves the old vault or the new one (finishInterruptedRestore completes a swap a crash cut
// short).
class StandaloneBackupService {
public:
    StandaloneBackupService(std::shared_ptr<StandaloneVaultDb> db,
                            std::shared_ptr<const SessionSecrets> secrets,
                            std::shared_ptr<StandaloneVaultController> vault,
                            std::function<std::shared_ptr<SaveFileDialog>()> saveDialog);

    // The path of the saved backup. Throws "local_vault_not_initialised" (no stored salt or
    // verifier), "local_vault_database_not_found", "backup_cancelled" (save dialog dismissed),
    // "vault_locked", or the failure of the copy or the write. The working copies are deleted
    // in every case.
    QCoro::Task<QString> backupStandaloneVault();
    // The bytes of a backup as backupStandaloneVault saves them (the consistent copy with the
    // salt and the verifier), for a backup that goes elsewhere. The same failures but the
    // dialog's; the working copies are deleted before it returns.
    QCoro::Task<QByteArray> snapshotStandaloneVault();

    // Copies the chosen file, checks the copy and rebuilds it next to the vault file. Throws
    // "not_a_vault_backup"; "local_vault_not_initialised" for a plain copy when no verifier is
    // stored to check its password against. The vault is untouched.
    QCoro::Task<StagedRestore> stageRestore(QString chosenPath);
    // Whether the password opens the staged backup: against its own salt and verifier, or the
    // stored ones for a plain copy. True marks the staged restore as checked, once every item
    // and folder row has been decrypted with the keys of that password and the unreadable ones
    // counted.
    QCoro::Task<bool> checkRestorePassword(StagedRestore& staged, QString password);
    // Swaps the checked backup in: closes the vault database, writes the backup's salt and
    // verifier (when it carries them), removes the old file's journal, WAL and shared-memory
    // companions and renames the copy over the vault file. The caller locks the vault first, so
    // nothing opens the file meanwhile. A backup with unreadable rows is refused first
    // (unreadableRowsError), nothing replaced. A failure before the rename is undone before it
    // is thrown: the old salt and verifier are put back (only what changed is written) and the
    // copy is deleted, so the next start finds nothing to complete and the old vault, with
    // whatever is done in it afterwards, stays. Only when the old keys cannot be put back (the
    // old vault then opens with nothing stored) is the copy left for the next start.
    QCoro::Task<> commitRestore(StagedRestore staged);
    void discardRestore(const StagedRestore& staged);

    const QString& databasePath() const { return m_db->path(); }

private:
    std::shared_ptr<StandaloneVaultDb> m_db;
    std::shared_ptr<const SessionSecrets> m_secrets;
    std::shared_ptr<StandaloneVaultController> m_vault;
    std::function<std::shared_ptr<SaveFileDialog>()> m_saveDialog;
};

extern const Provider<StandaloneBackupService> standaloneBackupServiceProvider;

// Run before anything reads the standalone vault: a restore whose swap a crash cut short is
// completed (the copy was checked and its password matched before the swap began), a copy
// that was still being checked is deleted. Failures are logged; the next start tries again.
QCoro::Task<> finishInterruptedRestore(std::shared_ptr<const SessionSecrets> secrets,
                                       QString databasePath = standaloneDbPath());

// Where a restore keeps its copy: while it is checked, and once it is ready to be swapped in.
QString incomingRestorePath(const QString& databasePath);
QString pendingRestorePath(const QString& databasePath);

// Tests stop a restore at a named step (to kill the process there, or to make it fail).
void setRestoreStepHookForTesting(std::function<void(const char* step)> hook);

} // namespace kelvory
