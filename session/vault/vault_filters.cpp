/*
 * Turns each change of filter, search text or selection into a new vault state: the state shown
 * now is read, a changed one is derived from it and published, and with none shown the call is
 * dropped, not kept for later.
 */
#include "session/vault/vault_filters.h"

namespace kelvory {

void VaultFilters::setSearchQuery(const QString& query) {
    if (const auto s = m_current())
        m_publish(withSearchQuery(*s, query));
}
void VaultFilters::setTypeFilter(std::optional<CipherType> type) {
    if (const auto s = m_current())
        m_publish(withTypeFilter(*s, type));
}
// An unset folderId is passed on as unset, which stays distinct from an empty id.
void VaultFilters::setFolderFilter(std::optional<QString> folderId) {
    if (const auto s = m_current())
        m_publish(withFolderFilter(*s, std::move(folderId)));
}
void VaultFilters::setCollectionFilter(std::optional<QString> collectionId) {
    if (const auto s = m_current())
        m_publish(withCollectionFilter(*s, std::move(collectionId)));
}
void VaultFilters::setTagFilter(QSet<QString> tags) {
    if (const auto s = m_current())
        m_publish(withTagFilter(*s, std::move(tags)));
}
void VaultFilters::setTrashView(bool showTrash) {
    if (const auto s = m_current())
        m_publish(withTrashView(*s, showTrash));
}
void VaultFilters::toggleSelection(const QString& id) {
    if (const auto s = m_current())
        m_publish(withSelectionToggled(*s, id));
}
// Works from the state read here, so a filter counts only once its own state is published.
void VaultFilters::selectAllFiltered() {
    if (const auto s = m_current())
        m_publish(withAllFilteredSelected(*s));
}
void VaultFilters::clearSelection() {
    if (const auto s = m_current())
        m_publish(withSelectionCleared(*s));
}

} // namespace kelvory
