#pragma once

#include "core/vault_item.h"
#include "session/vault/vault_state.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace kelvory {

// The item list's controls over the server vault shown: search, type, folder, collection,
// tag, trash view and the selection. Each turns the shown state into the next (the with*
// changes of vault_state.h, which touch only the fields their control owns) and publishes
// it; while no vault is loaded each does nothing. The vault notifier owns one and publishes
// through it; the list model reads what they chose from the published state.
class VaultFilters {
public:
    using Current = std::function<LoadedStatePtr()>;
    using Publish = std::function<void(LoadedStatePtr)>;
    VaultFilters(Current current, Publish publish)
        : m_current(std::move(current)), m_publish(std::move(publish)) {}

    void setSearchQuery(const QString& query);
    void setTypeFilter(std::optional<CipherType> type);
    void setFolderFilter(std::optional<QString> folderId);
    void setCollectionFilter(std::optional<QString> collectionId);
    void setTagFilter(QSet<QString> tags);
    void setTrashView(bool showTrash);
    void toggleSelection(const QString& id);
    void selectAllFiltered();
    void clearSelection();

private:
    Current m_current;
    Publish m_publish;
};

} // namespace kelvory
