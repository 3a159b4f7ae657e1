#pragma once

#include "platform/app_error.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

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
