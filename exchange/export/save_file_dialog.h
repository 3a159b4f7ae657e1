#pragma once

#include "platform/app_error.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// The titles the logic gives the dialogs it opens, as names: the toolkit's dialog shows each in
// the user's language. A screen passes its own title, already in the user's language.
inline const QString kSaveExportTitle = QStringLiteral("save_export");
inline const QString kSaveVaultBackupTitle = QStringLiteral("save_vault_backup");
inline const QString kSelectVaultBackupTitle = QStringLiteral("select_vault_backup");

// The platform's save dialog: the path the user chose for a suggested file name, or none when
// the dialog was dismissed. Writing the file is the caller's job.
class SaveFileDialog {
public:
    virtual ~SaveFileDialog() = default;
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) = 0;
};

// Overridden by the entry point with the toolkit's dialog; logic targets have no widgets.
inline const Provider<SaveFileDialog> saveFileDialogProvider{
    "saveFileDialogProvider", [](ProviderContainer&) -> std::shared_ptr<SaveFileDialog> {
        throw AppError(QStringLiteral("save_dialog_unavailable"),
                       QStringLiteral("saveFileDialogProvider needs the toolkit's dialog override"));
    }};

} // namespace kelvory
