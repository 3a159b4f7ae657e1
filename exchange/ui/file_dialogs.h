#pragma once

#include "platform/app_error.h"
#include "platform/provider_container.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// The platform's open dialog: the path of the one existing file the user chose, or none when
// the dialog was dismissed. Reading the file is the caller's job, off the UI thread.
class OpenFileDialog {
public:
    virtual ~OpenFileDialog() = default;
    // extensions without the dot ("csv"); the dialog offers only files that end so.
    virtual QCoro::Task<std::optional<QString>> chooseOpenPath(QPointer<QWidget> context, QString title,
                                                               QStringList extensions) = 0;
};

// Overridden by the entry point with the toolkit's dialog: a test that forgot its fake fails
// at once instead of waiting on a dialog nobody closes.
inline const Provider<OpenFileDialog> openFileDialogProvider{
    "openFileDialogProvider", [](ProviderContainer&) -> std::shared_ptr<OpenFileDialog> {
        throw AppError(QStringLiteral("open_dialog_unavailable"),
                       QStringLiteral("openFileDialogProvider needs the toolkit's dialog override"));
    }};

} // namespace kelvory
