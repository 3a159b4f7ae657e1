/*
 * Runs the desktop side of the item view: launch and fill requests are forwarded to the flows
 * handed in at construction, while choosing and opening files goes to Qt. The provider at the end
 * builds it with no flows, so launch and fill then finish without doing anything.
 */
#include "shell/item/item_view_platform.h"

#include "kit/file_dialog.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace kelvory {

QCoro::Task<> DesktopItemViewPlatform::openUriAndAutofill(QPointer<QWidget> context, QString uri,
                                                          ItemLogin login) {
    // The local copy keeps the callable and its captures alive while the flow is suspended,
    // whatever happens to this object.
    const auto flow = m_flows.openUriAndAutofill;
    if (flow) {
        co_await flow(context, std::move(uri), std::move(login));
    }
}

QCoro::Task<> DesktopItemViewPlatform::autofillItem(QPointer<QWidget> context, VaultItem item) {
    const auto flow = m_flows.autofillItem;
    if (flow) {
        co_await flow(context, std::move(item));
    }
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
