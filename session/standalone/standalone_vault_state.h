#pragma once

#include "platform/failure.h"

#include "core/vault_item.h"
#include "platform/credential_hooks.h"
#include "session/standalone/standalone_search_index.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

// What the standalone vault shows: locked, loading, failed, or loaded with its pages, folders,
// search, filters and selection (StandaloneVaultController publishes it), and the search rule
// and login summaries both vault modes share.

// The folder filter's entry for items without a folder, in both vault modes. A folder id is
// never empty, so the empty text cannot stand for a real folder.
inline const QString kNoFolderFilter = QString();

// Whether an item in folderId passes the folder filter; kNoFolderFilter passes the items
// without a folder (an empty id counts as none).
inline bool folderMatchesFilter(const std::optional<QString>& folderId, const QString& filter) {
    return filter.isEmpty() ? (!folderId || folderId->isEmpty()) : folderId == filter;
}

struct StandaloneVaultLoaded {
    QList<ItemRef> items; // in the order read, newest first; a new item stands first
    QList<VaultFolder> folders;
    int totalCount = 0;
    bool hasMore = false;
    bool loadingMore = false;
    std::optional<QString> selectedItemId;
    QString searchQuery;
    std::optional<CipherType> typeFilter;
    std::optional<QString> folderFilter;
    bool saving = false;
    // Database rows covered by the pages read so far, rows that did not decrypt included: the
    // next page starts here.
    int rowsRead = 0;
    // Every readable item with its folded search texts, filled in the background after the
    // unlock (the pages read so far first); the search reads it instead of the pages. Null
    // when it could not be filled: the search then reads every page as before.
    std::shared_ptr<const StandaloneSearchIndex> searchIndex;
    // The index is still filling: a search shows what it found so far.
    bool indexing = false;

    // The items the list shows: folder filter, then type filter, then the search. Worked out
    // once per state and kept with it (and with its copies), so a list reading it for every
    // row costs one pass. copyLoadedState starts a changed state without it: change a state
    // only through copyLoadedState.
    const QList<ItemRef>& filteredStandaloneItems() const;
    // A search read from the index: it covers every row, so the list neither pages nor ends
    // with a progress row (the pages stay as they were for the list without search).
    bool searchesIndex() const { return !searchQuery.isEmpty() && searchIndex; }
    // The item of an id among the loaded ones, else among those the search found (a search
    // lists items of pages not read yet); null when neither holds it.
    ItemRef findItem(const QString& id) const;

private:
    friend StandaloneVaultLoaded copyLoadedState(const StandaloneVaultLoaded&, const struct LoadedChanges&);
    std::shared_ptr<std::optional<QList<ItemRef>>> m_filtered =
        std::make_shared<std::optional<QList<ItemRef>>>();
};

// Arguments of copyLoadedState; left out keeps a field. The three optional fields can be set
// back to none with std::nullopt.
struct LoadedChanges {
    std::optional<QList<ItemRef>> items;
    std::optional<QList<VaultFolder>> folders;
    std::optional<int> totalCount;
    std::optional<bool> hasMore;
    std::optional<bool> loadingMore;
    Update<QString> selectedItemId;
    std::optional<QString> searchQuery;
    Update<CipherType> typeFilter;
    Update<QString> folderFilter;
    std::optional<bool> saving;
    std::optional<int> rowsRead;
};
StandaloneVaultLoaded copyLoadedState(const StandaloneVaultLoaded& s, const LoadedChanges& c);

struct StandaloneVaultLocked {};
struct StandaloneVaultLoading {};
// The vault's file could not be read or opened (a read-only data folder, a damaged file): why.
struct StandaloneVaultError {
    Failure failure;
};
using StandaloneVaultState =
    std::variant<StandaloneVaultLocked, StandaloneVaultLoading, StandaloneVaultLoaded, StandaloneVaultError>;

// Search over an item's name, notes, login user name, login URIs and its folder's name, all in
// lower case; q is already lower case.
bool textMatchesQuery(const VaultItem& item, const QString& q,
                      const QHash<QString, QString>& folderNamesLower);
LoginSummary loginSummaryOf(const VaultItem& item);
bool loginHasPassword(const VaultItem& item);

} // namespace kelvory
