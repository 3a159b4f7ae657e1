#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The vault an editor writes to: the server vault's state or the open standalone vault. It
// lists the folders to offer, makes new ones, finds the item to edit and stores the result.
class EditorVault : public QObject {
    Q_OBJECT
public:
    // The server vault (VaultStateProvider), or the standalone vault's controller.
    static std::shared_ptr<EditorVault> server(ProviderContainer& container);
    static std::shared_ptr<EditorVault> standalone(ProviderContainer& container);

    virtual bool isStandalone() const = 0;
    // The folders of the vault as it is open now; none while it is not.
    virtual QList<VaultFolder> folders() const = 0;
    virtual QCoro::Task<VaultFolder> createFolder(QString name) = 0;
    // The decrypted item, when the vault holds it now.
    virtual std::optional<VaultItem> itemNow(const QString& id) const = 0;
    // The item, decrypted first when it has not been yet; none when the vault lacks it.
    virtual QCoro::Task<std::optional<VaultItem>> loadItem(QString id) = 0;
    // Creates an item with an empty id, updates any other. Fails with "vault_not_loaded" while
    // the vault is not open, so an edit is never dropped without a word.
    virtual QCoro::Task<> save(VaultItem item) = 0;
    // A new item of a type as this vault starts it.
    virtual VaultItem newItem(CipherType type, std::optional<QString> folderId) const = 0;

signals:
    // The folder list may have changed.
    void changed();
};

} // namespace kelvory
