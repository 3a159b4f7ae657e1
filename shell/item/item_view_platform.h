// `ItemViewPlatform` (`itemViewPlatformProvider`: URI launch and credential fill, the file-open
// dialog, opening a file with its application; `DesktopItemViewPlatform`, whose launch and fill are
// the `ItemLaunchFlows` the app hands it, the tools' flows, and whose files go through Qt);
// `StandaloneItemDetail` / `StandaloneItemPage`; `registerItemRoutes`.
#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace kelvory {

// What the item view asks of the desktop: launching a login's URI and filling its credentials,
// choosing a file to attach, and opening a decrypted attachment with its default application.
// Tests put their own in place.
class ItemViewPlatform {
public:
    virtual ~ItemViewPlatform() = default;
    // Opens the URI with the application registered for its scheme; fills the login's
    // credentials into it afterwards where the scheme asks for that.
    virtual QCoro::Task<> openUriAndAutofill(QPointer<QWidget> context, QString uri, ItemLogin login) = 0;
    // Fills the item's user name and password into the application used last.
    virtual QCoro::Task<> autofillItem(QPointer<QWidget> context, VaultItem item) = 0;
    // The file the user chose, or none when the dialog was dismissed.
    virtual QCoro::Task<std::optional<QString>> chooseFile(QPointer<QWidget> context, QString title) = 0;
    // Whether the file was handed to an application.
    virtual bool openFile(const QString& path) = 0;
};

// How the item view launches URIs and fills credentials: the tools' flows, which the app
// hands over (the item view does not link the tools' screens). An unset flow does nothing.
struct ItemLaunchFlows {
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString uri, ItemLogin login)> openUriAndAutofill;
    std::function<QCoro::Task<>(QPointer<QWidget> context, VaultItem item)> autofillItem;
};

// The desktop's own services: launching and filling through the flows it was given, files
// through Qt's dialog and the desktop's handlers.
class DesktopItemViewPlatform final : public ItemViewPlatform {
public:
    explicit DesktopItemViewPlatform(ItemLaunchFlows flows = {}) : m_flows(std::move(flows)) {}
    QCoro::Task<> openUriAndAutofill(QPointer<QWidget> context, QString uri, ItemLogin login) override;
    QCoro::Task<> autofillItem(QPointer<QWidget> context, VaultItem item) override;
    QCoro::Task<std::optional<QString>> chooseFile(QPointer<QWidget> context, QString title) override;
    bool openFile(const QString& path) override;

private:
    ItemLaunchFlows m_flows;
};

extern const Provider<ItemViewPlatform> itemViewPlatformProvider;

} // namespace kelvory
