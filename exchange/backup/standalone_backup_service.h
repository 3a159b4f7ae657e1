#pragma once

#include "core/secure_storage_views.h"
#include "core/standalone_vault_db.h"
#include "exchange/export/save_file_dialog.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

// The suggested name of a backup, also the working copy's name in the private temporary folder.
inline const QString kVaultBackupFileName = QStringLiteral("kelvory_backup.db");
inline const QString kVaultBackupExtension = QStringLiteral("db");

// What a backup file carries beside the vault's rows: the salt and the verifier of the master
// password in force when it was made. A plain copy of a vault file carries neither.
struct VaultBackupMeta {
    std::optional<QString> salt;
    std::optional<QString> verifier;
    bool carriesKeys() const { return salt && verifier; }
};

// Checks a file as a vault backup without trusting it: opened read-only with SQLite's defensive
// settings (no triggers, views or untrusted schema functions), quick_check, user_version 1 or 2,
// exactly the vault's tables with their columns (indexes on them allowed), no trigger or view,
// and a salt of 32 hexadecimal digits and a verifier of 44 base64 characters when they are
// there. Anything else, an unreadable file included, throws AppError "not_a_vault_backup".
// Blocking: run it on a worker.
VaultBackupMeta inspectVaultBackup(const QString& path);

// A backup copied next to the vault file and checked, waiting for the master password and the
// swap. Discard it when the restore does not go on.
struct StagedRestore {
    QString path;
    VaultBackupMeta meta;
    bool passwordChecked = false;
};

// Backs the standalone vault up to a file the user places, and replaces it with such a file.
//
// The backup is SQLite's own consistent copy of the open database (VACUUM INTO, taken on the
// database's worker between two of its jobs), made in the private temporary folder; the live
// file is never copied byte for byte. A restore copies the chosen file next to the vault file
// and checks that copy; the vault file is replaced by a rename on the same file system only
// once the copy passed and the master password matched, so an interruption at any point
// leaves the old vault or the new one (finishInterruptedRestore completes a swap a crash cut
// short).
class StandaloneBackupService {
public:
    StandaloneBackupService(std::shared_ptr<StandaloneVaultDb> db,
                            std::shared_ptr<const SessionSecrets> secrets,
                            std::function<std::shared_ptr<SaveFileDialog>()> saveDialog);

    // The path of the saved backup. Throws "local_vault_not_initialised" (no stored salt or
    // verifier), "local_vault_database_not_found", "backup_cancelled" (save dialog dismissed),
    // or the failure of the copy or the write. The working copy is deleted in every case.
    QCoro::Task<QString> backupStandaloneVault();
    // The bytes of a backup as backupStandaloneVault saves them (the consistent copy with the
    // salt and the verifier), for a backup that goes elsewhere. The same failures but the
    // dialog's; the working copy is deleted before it returns.
    QCoro::Task<QByteArray> snapshotStandaloneVault();

    // Copies the chosen file next to the vault file and checks the copy. Throws
    // "not_a_vault_backup"; "local_vault_not_initialised" for a plain copy when no verifier is
    // stored to check its password against. The vault is untouched.
    QCoro::Task<StagedRestore> stageRestore(QString chosenPath);
    // Whether the password opens the staged backup: against its own salt and verifier, or the
    // stored ones for a plain copy. True marks the staged restore as checked.
    QCoro::Task<bool> checkRestorePassword(StagedRestore& staged, QString password);
    // Swaps the checked backup in: closes the vault database, writes the backup's salt and
    // verifier (when it carries them), removes the old file's journal, WAL and shared-memory
    // companions and renames the copy over the vault file. The caller locks the vault first, so
    // nothing opens the file meanwhile. A failure before the rename puts the stored salt and
    // verifier back and leaves the old vault.
    QCoro::Task<> commitRestore(StagedRestore staged);
    void discardRestore(const StagedRestore& staged);

    const QString& databasePath() const { return m_db->path(); }

private:
    std::shared_ptr<StandaloneVaultDb> m_db;
    std::shared_ptr<const SessionSecrets> m_secrets;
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
