/*
 * Fits the server vault and the standalone vault to the one interface the editor works with. Reads
 * are answered from the state the vault holds at that moment, while writes are coroutines handed
 * on to it. Each adapter shares ownership of its vault object and repeats that object's changed
 * signal as its own. The adapters differ in how they find, start and save an item.
 */
#include "shell/editor/editor_vault.h"

#include "kit/empty_item.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"

namespace kelvory {

namespace {

class ServerEditorVault final : public EditorVault {
public:
    explicit ServerEditorVault(std::shared_ptr<VaultNotifier> vault) : m_vault(std::move(vault)) {
        connect(m_vault.get(), &VaultNotifier::changed, this, &EditorVault::changed);
    }
    bool isStandalone() const override { return false; }
    QList<VaultFolder> folders() const override {
        const auto s = m_vault->currentLoadedState();
        // A vault that is not loaded gives an empty list, so a caller cannot tell it here from a
        // vault without folders.
        return s ? s->folders : QList<VaultFolder>();
    }
    QCoro::Task<VaultFolder> createFolder(QString name) override {
        // This copy of the pointer lives in the coroutine's frame, so the vault survives the wait
        // even if the adapter is destroyed meanwhile. The other coroutines here that wait do the
        // same.
        auto vault = m_vault;
        VaultFolder folder = co_await vault->createFolderInVault(std::move(name));
        co_return folder;
    }
    std::optional<VaultItem> itemNow(const QString& id) const override {
        const auto s = m_vault->currentLoadedState();
        // find gives a pointer, not a copy; the item is copied out while s still holds the state.
        const VaultItem* item = s ? s->items.find(id) : nullptr;
        return item ? std::optional<VaultItem>(*item) : std::nullopt;
    }
    QCoro::Task<std::optional<VaultItem>> loadItem(QString id) override {
        auto vault = m_vault;
        std::optional<VaultItem> item = co_await vault->getItemDetail(std::move(id));
        co_return item;
    }
    QCoro::Task<> save(VaultItem item) override {
        auto vault = m_vault;
        if (item.id.isEmpty()) {
            co_await vault->createItem(std::move(item));
        } else {
            co_await vault->updateItem(std::move(item));
        }
    }
    VaultItem newItem(CipherType type, std::optional<QString> folderId) const override {
        return emptyItemOfType(type, std::move(folderId));
    }

private:
    std::shared_ptr<VaultNotifier> m_vault;
};

class StandaloneEditorVault final : public EditorVault {
public:
    StandaloneEditorVault(std::shared_ptr<StandaloneVaultController> controller, std::shared_ptr<Clock> clock)
        : m_controller(std::move(controller)), m_clock(std::move(clock)) {
        connect(m_controller.get(), &StandaloneVaultController::changed, this, &EditorVault::changed);
    }
    bool isStandalone() const override { return true; }
    QList<VaultFolder> folders() const override {
        const auto s = m_controller->loadedStandaloneState();
        return s ? s->folders : QList<VaultFolder>();
    }
    QCoro::Task<VaultFolder> createFolder(QString name) override {
        auto controller = m_controller;
        VaultFolder folder = co_await controller->createStandaloneFolder(std::move(name));
        co_return folder;
    }
    std::optional<VaultItem> itemNow(const QString& id) const override {
        const auto s = m_controller->loadedStandaloneState();
        if (s) {
            // A scan from the front, so a lookup takes longer as the vault grows; the first match
            // is copied out.
            for (const ItemRef& item : s->items) {
                if (item->id == id) {
                    return *item;
                }
            }
        }
        return std::nullopt;
    }
    // Answers from the state in memory without waiting for anything, and so gives none while the
    // vault is not open.
    QCoro::Task<std::optional<VaultItem>> loadItem(QString id) override { co_return itemNow(id); }
    QCoro::Task<> save(VaultItem item) override {
        auto controller = m_controller;
        // There is no branch on the id as in the server adapter: new and changed items go through
        // the same call.
        co_await controller->saveStandaloneItem(std::move(item));
    }
    VaultItem newItem(CipherType type, std::optional<QString> folderId) const override {
        // The new item is made with the injected clock's time, which the server adapter's empty
        // item does not take.
        VaultItem item = VaultItem::createNew(type, m_clock->now());
        item.folderId = std::move(folderId);
        return item;
    }

private:
    std::shared_ptr<StandaloneVaultController> m_controller;
    std::shared_ptr<Clock> m_clock;
};

} // namespace

std::shared_ptr<EditorVault> EditorVault::server(ProviderContainer& container) {
    return std::make_shared<ServerEditorVault>(container.read(VaultStateProvider));
}

std::shared_ptr<EditorVault> EditorVault::standalone(ProviderContainer& container) {
    return std::make_shared<StandaloneEditorVault>(container.read(StandaloneVaultControllerProvider),
                                                   container.read(clockProvider));
}

} // namespace kelvory
