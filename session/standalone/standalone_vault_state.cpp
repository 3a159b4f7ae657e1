/*
 * Derives new loaded states from old ones and works out which items a loaded vault shows. A
 * changed state gets an empty result cell, and the first read of the filtered list fills it,
 * either from the search index or by scanning the loaded pages. Both routes share the folder and
 * type filters and take a lower-cased query. Item lookup likewise draws on the pages and the
 * index, and two small helpers serve the login summaries.
 */
#include "session/standalone/standalone_vault_state.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kelvory {

namespace {

bool allAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The search rule of both vaults (the lower-cased text contains the query), without a
// lower-cased copy of every text of every item at each keystroke: where text and query are
// both ASCII, lower-casing is A-Z alone and an in-place case-insensitive search is the same.
bool matchesLowered(const QString& candidate, const QString& q, bool asciiQuery) {
    if (asciiQuery && allAscii(candidate)) {
        return candidate.contains(q, Qt::CaseInsensitive);
    }
    return textMatchesQuery(candidate, q);
}
} // namespace

StandaloneVaultLoaded copyLoadedState(const StandaloneVaultLoaded& s, const LoadedChanges& c) {
    StandaloneVaultLoaded n = s;
    // The member-wise copy above shares its result cell with s. Without a fresh cell, the changed
    // state would show the list worked out for the old filters, or fill the old state's cell with
    // its own.
    n.m_filtered = std::make_shared<std::optional<QList<ItemRef>>>();
    if (c.items) {
        n.items = *c.items;
    }
    if (c.folders) {
        n.folders = *c.folders;
    }
    n.totalCount = c.totalCount.value_or(s.totalCount);
    n.hasMore = c.hasMore.value_or(s.hasMore);
    n.loadingMore = c.loadingMore.value_or(s.loadingMore);
    n.selectedItemId = c.selectedItemId.applyTo(s.selectedItemId);
    n.searchQuery = c.searchQuery.value_or(s.searchQuery);
    n.typeFilter = c.typeFilter.applyTo(s.typeFilter);
    n.folderFilter = c.folderFilter.applyTo(s.folderFilter);
    n.saving = c.saving.value_or(s.saving);
    n.rowsRead = c.rowsRead.value_or(s.rowsRead);
    return n;
}

bool textMatchesQuery(const VaultItem& item, const QString& q,
                      const QHash<QString, QString>& folderNamesLower) {
    const bool ascii = allAscii(q);
    if (matchesLowered(item.name, q, ascii)) {
        return true;
    }
    if (item.notes && matchesLowered(*item.notes, q, ascii)) {
        return true;
    }
    if (item.login) {
        if (item.login->username && matchesLowered(*item.login->username, q, ascii)) {
            return true;
        }
        for (const QString& uri : item.login->uris) {
            if (matchesLowered(uri, q, ascii)) {
                return true;
            }
        }
    }
    if (item.folderId) {
        const auto it = folderNamesLower.constFind(*item.folderId);
        // The names in the map and q are both lower case already, so a plain contains is enough. A
        // folderId with no entry in the map just does not match.
        if (it != folderNamesLower.constEnd() && it->contains(q)) {
            return true;
        }
    }
    return false;
}

const QList<ItemRef>& StandaloneVaultLoaded::filteredStandaloneItems() const {
    // The cell is reached through a shared pointer, which lets this const method fill it, and
    // copies of the state then find the result there.
    if (*m_filtered) {
        return **m_filtered;
    }
    QHash<QString, QString> folderNames;
    const QString q = searchQuery.toLower();
    // The folder names serve only the text search, so without a query the map stays empty.
    if (!q.isEmpty()) {
        for (const VaultFolder& f : folders) {
            folderNames.insert(f.id, f.name.toLower());
        }
    }
    const auto passesFilters = [this](const VaultItem& item) {
        if (folderFilter && !folderMatchesFilter(item.folderId, *folderFilter)) {
            return false;
        }
        return !typeFilter || item.type == *typeFilter;
    };
    // With a query and an index the loaded pages are not read at all. Without a query the pages
    // are the list, even when an index exists.
    if (!q.isEmpty() && searchIndex) {
        QSet<QString> foundFolders; // a repeated id: the last one counts, as above
        for (auto it = folderNames.constBegin(); it != folderNames.constEnd(); ++it) {
            if (it->contains(q)) {
                foundFolders.insert(it.key());
            }
        }
        *m_filtered = searchIndex->search(q, foundFolders, passesFilters);
        return **m_filtered;
    }
    QList<ItemRef> out;
    for (const ItemRef& item : items) {
        if (!passesFilters(*item)) {
            continue;
        }
        if (!q.isEmpty() && !textMatchesQuery(*item, q, folderNames)) {
            continue;
        }
        out.push_back(item);
    }
    *m_filtered = std::move(out);
    return **m_filtered;
}

ItemRef StandaloneVaultLoaded::findItem(const QString& id) const {
    // The loaded pages are asked first, so the index decides only for ids they lack.
    for (const ItemRef& item : items) {
        if (item->id == id) {
            return item;
        }
    }
    return searchIndex ? searchIndex->find(id) : nullptr;
}

// An item without a login still gives a summary, with its id and name but no user name, password
// or URIs.
LoginSummary loginSummaryOf(const VaultItem& item) {
    LoginSummary s{item.id, item.name, std::nullopt, std::nullopt, {}};
    if (item.login) {
        s.username = item.login->username;
        s.password = item.login->password;
        s.uris = item.login->uris;
    }
    return s;
}

// An empty password counts as none, just like an absent one or an item without a login.
bool loginHasPassword(const VaultItem& item) {
    return item.login && item.login->password && !item.login->password->isEmpty();
}

} // namespace kelvory
