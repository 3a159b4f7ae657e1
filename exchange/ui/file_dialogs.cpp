/*
 * Implements the open and save dialogs with QFileDialog and builds the overrides that install them
 * in the provider container. Both choosers find a parent window, translate the title if it is a
 * known one, configure the dialog and wait in runFileDialog for a path or none.
 */
#include "exchange/ui/file_dialogs.h"
#include "exchange/ui/qt_file_dialogs.h"

#include "kit/file_dialog.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace kelvory {

namespace {

// A null or destroyed context falls back to the active window, which may itself be null; the
// dialog then has no parent.
QWidget* windowOf(const QPointer<QWidget>& context) {
    return context ? context->window() : QApplication::activeWindow();
}

// The window title in the user's language: the logic names its dialogs, a screen's title is
// already translated and shown as it is.
QString titleText(const QWidget* window, const QString& title) {
    using Text = QString (AppLocalizations::*)() const;
    // Pairs the address of each known title with the member function that translates it. Titles
    // are compared by value.
    static const std::pair<const QString*, Text> named[] = {
        {&kSaveExportTitle, &AppLocalizations::saveExportTitle},
        {&kSaveVaultBackupTitle, &AppLocalizations::saveVaultBackupTitle},
        {&kSelectVaultBackupTitle, &AppLocalizations::selectVaultBackupTitle},
    };
    for (const auto& [name, text] : named) {
        if (title == *name) {
            const auto l = AppLocalizations::of(window);
            return ((*l).*text)();
        }
    }
    return title;
}

} // namespace

QCoro::Task<std::optional<QString>> QtOpenFileDialog::chooseOpenPath(QPointer<QWidget> context, QString title,
                                                                     QStringList extensions) {
    QWidget* window = windowOf(context);
    auto* dialog = new QFileDialog(window, titleText(window, title));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    for (const QString& extension : extensions) {
        // "csv" and "json" give the single filter "*.csv *.json".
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
    // The documents location can be empty or name a folder that doesn't exist, so the home folder
    // stands in.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::homePath();
    }
    QWidget* window = windowOf(nullptr);
    auto* dialog = new QFileDialog(window, titleText(window, title), folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Added when the user types a name without an extension: a suggested "backup.json" turns
    // "mine" into "mine.json".
    dialog->setDefaultSuffix(QFileInfo(suggestedName).suffix());
    dialog->selectFile(suggestedName);
    std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

// Without the first override, reading openFileDialogProvider throws.
std::vector<ProviderOverride> fileDialogOverrides() {
    std::vector<ProviderOverride> overrides;
    overrides.push_back(ProviderOverride::withValue<OpenFileDialog>(openFileDialogProvider,
                                                                    std::make_shared<QtOpenFileDialog>()));
    overrides.push_back(ProviderOverride::withValue<SaveFileDialog>(saveFileDialogProvider,
                                                                    std::make_shared<QtSaveFileDialog>()));
    return overrides;
}

} // namespace kelvory
