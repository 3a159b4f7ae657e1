#include "kit/file_dialog.h"

#include "platform/run_for.h"

#include <QFileDialog>

#include <QCoroSignal>

namespace kelvory {

QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* dialog) {
    dialog->setWindowModality(dialog->parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    std::optional<QString> chosen;
    // Read only while the dialog is still there: a window closed meanwhile takes it along.
    const auto read = boundTo(dialog, [dialog, &chosen](int result) {
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
            chosen = dialog->selectedFiles().first();
        }
        dialog->deleteLater();
    });
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    read(result);
    co_return chosen;
}

} // namespace kelvory
