#include "kit/file_dialog.h"

#include <QFileDialog>
#include <QPointer>

#include <QCoroSignal>

namespace kelvory {

QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* dialog) {
    dialog->setWindowModality(dialog->parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    std::optional<QString> chosen;
    if (guard) {
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
            chosen = dialog->selectedFiles().first();
        }
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace kelvory
