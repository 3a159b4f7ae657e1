#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// What the item view asks of the desktop: launching a login's URI and filling its credentials,
// choosing a file to attach, and opening a decrypted attachment with its default application.
// Tests put their own in place; the launcher with autofill replaces the stand-in below.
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

// The desktop's own services through Qt: URIs and files go to the desktop's handlers; this
// platform has no credential filling yet, so a fill reports that it could not fill.
class DesktopItemViewPlatform final : public ItemViewPlatform {
public:
    QCoro::Task<> openUriAndAutofill(QPointer<QWidget> context, QString uri, ItemLogin login) override;
    QCoro::Task<> autofillItem(QPointer<QWidget> context, VaultItem item) override;
    QCoro::Task<std::optional<QString>> chooseFile(QPointer<QWidget> context, QString title) override;
    bool openFile(const QString& path) override;
};

extern const Provider<ItemViewPlatform> itemViewPlatformProvider;

} // namespace kelvory
