// The toolkit's dialogs, opened with `open()` and awaited (no nested event loop): the open dialog
// (one existing file, a name filter of the extensions, window-modal over the asking page's window)
// and the save dialog (documents folder or home, the suggested name selected, its extension added
// to a name typed without one, overwrite confirmed by the dialog).
#pragma once

#include "exchange/export/save_file_dialog.h"
#include "exchange/ui/file_dialogs.h"
#include "platform/provider_container.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <optional>
#include <vector>

namespace kelvory {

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
