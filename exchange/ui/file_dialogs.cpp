#include "exchange/ui/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <QCoroSignal>

namespace kelvory {

namespace {

// Runs a dialog without a nested event loop: the app keeps painting, its timers (auto-lock
// included) keep running, and a lock that closes the window also ends the wait.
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

QWidget* windowOf(const QPointer<QWidget>& context) {
    return context ? context->window() : QApplication::activeWindow();
}

} // namespace

QCoro::Task<std::optional<QString>> QtOpenFileDialog::chooseOpenPath(QPointer<QWidget> context, QString title,
                                                                     QStringList extensions) {
    auto* dialog = new QFileDialog(windowOf(context), title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + extension;
    }
    if (!patterns.isEmpty()) {
        dialog->setNameFilter(patterns.join(u' '));
    }
    std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

QCoro::Task<std::optional<QString>> QtSaveFileDialog::chooseSavePath(QString title, QString suggestedName) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::homePath();
    }
    auto* dialog = new QFileDialog(windowOf(nullptr), title, folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QFileInfo(suggestedName).suffix());
    dialog->selectFile(suggestedName);
    std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

std::vector<ProviderOverride> fileDialogOverrides() {
    std::vector<ProviderOverride> overrides;
    overrides.push_back(ProviderOverride::withValue<OpenFileDialog>(openFileDialogProvider,
                                                                    std::make_shared<QtOpenFileDialog>()));
    overrides.push_back(ProviderOverride::withValue<SaveFileDialog>(saveFileDialogProvider,
                                                                    std::make_shared<QtSaveFileDialog>()));
    return overrides;
}

} // namespace kelvory
