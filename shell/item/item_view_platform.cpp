#include "shell/item/item_view_platform.h"

#include "shell/item/item_view_support.h"
#include "shell/kit/file_dialog.h"
#include "shell/kit/snack_bar_host.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace kelvory {

QCoro::Task<> DesktopItemViewPlatform::openUriAndAutofill(QPointer<QWidget> context, QString uri, ItemLogin) {
    const QUrl url = QUrl::fromUserInput(uri.trimmed());
    const bool opened = url.isValid() && QDesktopServices::openUrl(url);
    if (!opened && context) {
        itemview::showSnackError(context, AppLocalizations::of(context)->couldNotOpenLink());
    }
    co_return;
}

QCoro::Task<> DesktopItemViewPlatform::autofillItem(QPointer<QWidget> context, VaultItem) {
    if (context) {
        itemview::showSnackError(context, AppLocalizations::of(context)->autofillFailed());
    }
    co_return;
}

QCoro::Task<std::optional<QString>> DesktopItemViewPlatform::chooseFile(QPointer<QWidget> context,
                                                                        QString title) {
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

bool DesktopItemViewPlatform::openFile(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

const Provider<ItemViewPlatform> itemViewPlatformProvider{
    "itemViewPlatformProvider",
    [](ProviderContainer&) { return std::make_shared<DesktopItemViewPlatform>(); }};

} // namespace kelvory
