#pragma once

#include "exchange/export/save_file_dialog.h"
#include "platform/provider_container.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <optional>
#include <vector>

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

// The toolkit's dialogs, window-modal over the window that asks (the active window for the
// save dialog, which is asked without a widget) and never blocking the event loop.
class QtOpenFileDialog final : public OpenFileDialog {
public:
    QCoro::Task<std::optional<QString>> chooseOpenPath(QPointer<QWidget> context, QString title,
                                                       QStringList extensions) override;
};

class QtSaveFileDialog final : public SaveFileDialog {
public:
    // Starts in the documents folder (else the home folder) with the suggested name selected;
    // a name typed without an extension gets the suggested name's.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) override;
};

// What the entry point puts behind the two dialog providers.
std::vector<ProviderOverride> fileDialogOverrides();

} // namespace kelvory
