// - `VaultExportService`/`VaultExporter` (`vaultExporterProvider`): `itemToExportMap`,
//   `exportJsonBytes` (compact ordered JSON), `exportCsvBytes` (the 34-column layout), `csvField`
//   (also quotes a lone CR), `saveExportFile` through `SaveFileDialog` (`saveFileDialogProvider`,
//   overridden by the entry point; "export_cancelled" when dismissed).
// - `writePrivateFileAtomically` (platform/private_file.h; 0600 from creation on, whatever the umask: an
// unnamed O_TMPFILE
//   file in the same folder, fsync, then linked to the path, or to a working name
//   "<name>.kelvory-XXXXXXXXXXXX.part" renamed over an existing file; without O_TMPFILE that named
//   working file from the start; folder fsync; "disk_full", "read_only_place" or "file_write_failed"). Each
//   write holds an flock on its working file from its creation; a working file nobody holds is a killed run's
//   and goes at the next write to that folder (with the mode-0 "<name>.XXXXXX" files the earlier way of
//   writing left for the same name), and through the journal (`setPrivateWriteJournal`, "pending_writes" in
//   the app's data folder: one locked note per running write naming its folder) at the next start
//   (`cleanInterruptedPrivateWrites`, run on a worker by `runStartupTasks`). `step_hook.h`:
//   `StepHook`, the named steps of a write that tests stop at (the private file's and the backup
//   restore's).
// - `VaultExportNotifier` (gathers with `requireDecryptedItems`, keeps the written path or the
//   failure; a cancel is silent).
#pragma once

#include "core/item_json.h"
#include "core/vault_item.h"
#include "exchange/export/save_file_dialog.h"
#include "platform/provider_container.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// Writes decrypted items to a plaintext file the user places with the save dialog. It does no
// verification and no decryption of its own: the caller gathers the items.
class VaultExportService {
public:
    virtual ~VaultExportService() = default;
    // Each gives the path of the written file. Throws AppError("export_cancelled") when the
    // dialog is dismissed, AppError("file_write_failed") when the file cannot be written.
    virtual QCoro::Task<QString> exportJson(QList<VaultItem> items) = 0;
    virtual QCoro::Task<QString> exportCsv(QList<VaultItem> items) = 0;
};

class VaultExporter final : public VaultExportService {
public:
    explicit VaultExporter(std::shared_ptr<SaveFileDialog> dialog);
    QCoro::Task<QString> exportJson(QList<VaultItem> items) override;
    QCoro::Task<QString> exportCsv(QList<VaultItem> items) override;
    // Asks for a path (kSaveExportTitle) and writes the bytes there, readable by the user alone
    // and atomically (on a worker thread).
    QCoro::Task<QString> saveExportFile(QString name, QByteArray bytes);

private:
    std::shared_ptr<SaveFileDialog> m_dialog;
};

extern const Provider<VaultExportService> vaultExporterProvider;

// One item of the JSON export; SSH keys, custom fields, attachments, organisation, tags and
// dates are not exported.
OrderedJson itemToExportMap(const VaultItem& item);
// {"encrypted":false,"items":[...]} as compact UTF-8 without byte-order mark.
QByteArray exportJsonBytes(const QList<VaultItem>& items);
// The Bitwarden CSV layout (34 columns), every line ended by a line feed.
QByteArray exportCsvBytes(const QList<VaultItem>& items);
// The text quoted (inner quotes doubled) when it holds a comma, a double quote, a line feed
// or a carriage return; unchanged otherwise. A lone carriage return is quoted too, because
// the import ends a record at one.
QString csvField(const QString& text);

inline const QString kExportJsonFileName = QStringLiteral("kelvory_export.json");
inline const QString kExportCsvFileName = QStringLiteral("kelvory_export.csv");
inline const QString kCsvExportHeader = QStringLiteral(
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp,"
    "card_cardholderName,card_brand,card_number,card_expMonth,card_expYear,card_code,identity_title,"
    "identity_firstName,identity_middleName,identity_lastName,identity_company,identity_address1,"
    "identity_address2,identity_city,identity_state,identity_postalCode,identity_country,identity_email,"
    "identity_phone,identity_ssn,identity_username,identity_passportNumber,identity_licenseNumber");

} // namespace kelvory
