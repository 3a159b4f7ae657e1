/*
 * Turns flat lists of folders or collections, whose names hold slash-separated paths, into nested
 * nodes. The list is sorted first, then each name is walked level by level into an index-linked
 * pool, and the finished roots are copied out of it. Collections go the same way as folders and
 * get their organisations in a second pass. The expansion helper joins its paths by the same rule
 * as the tree builder, so what it adds to the set matches the nodes' paths.
 */
#include "shell/vault/folder_tree.h"

#include <QHash>

#include <algorithm>

namespace kelvory {

QStringList folderPathSegments(const QString& name) {
    QStringList out;
    for (const QString& piece : name.split(QLatin1Char('/'))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            out << trimmed;
        }
    }
    return out;
}

namespace {

// Nodes live in a flat pool while the tree grows, so a child can be added to a parent that is
// already someone's child; the tree is assembled from the pool at the end.
struct NodePool {
    std::vector<FolderNode> nodes;
    std::vector<std::vector<int>> children;
    std::vector<int> roots;
    QHash<QString, int> byPath;

    // Copies the node and fills in its children depth first; the links come from the index lists,
    // as the pooled nodes' own child lists stay empty.
    FolderNode assemble(int at) const {
        FolderNode node = nodes[static_cast<std::size_t>(at)];
        for (int child : children[static_cast<std::size_t>(at)]) {
            node.children.append(assemble(child));
        }
        return node;
    }
};

} // namespace

QList<FolderNode> buildSidebarFolderTree(const QList<VaultFolder>& folders) {
    QList<VaultFolder> sorted = folders;
    // Equal names keep their incoming order, which decides whose id is left on a shared path.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const VaultFolder& a, const VaultFolder& b) { return compareByName(a, b) < 0; });
    NodePool pool;
    for (const VaultFolder& folder : sorted) {
        const QStringList segments = folderPathSegments(folder.name);
        QString path;
        int parent = -1;
        // A lone "Work/Clients" makes "Work" without an id and, under it, "Clients" with the
        // folder's id. A name without segments, such as "/", makes no node.
        for (qsizetype i = 0; i < segments.size(); ++i) {
            path = i == 0 ? segments[i] : path + QLatin1Char('/') + segments[i];
            const bool last = i == segments.size() - 1;
            auto found = pool.byPath.constFind(path);
            int at;
            if (found == pool.byPath.constEnd()) {
                // Nodes are linked by index because growing the vectors would invalidate pointers
                // into them.
                at = static_cast<int>(pool.nodes.size());
                pool.nodes.push_back(FolderNode{last ? std::optional<QString>(folder.id) : std::nullopt,
                                                segments[i],
                                                path,
                                                std::nullopt,
                                                {}});
                pool.children.emplace_back();
                pool.byPath.insert(path, at);
                (parent < 0 ? pool.roots : pool.children[static_cast<std::size_t>(parent)]).push_back(at);
            } else {
                at = *found;
                if (last) {
                    // Reached when a longer name already made this node as a bare ancestor, or
                    // when two folders share the path.
                    pool.nodes[static_cast<std::size_t>(at)].id = folder.id;
                }
            }
            parent = at;
        }
    }
    QList<FolderNode> roots;
    for (int r : pool.roots) {
        roots.append(pool.assemble(r));
    }
    return roots;
}

namespace {
void giveOrganisations(QList<FolderNode>& nodes, const QHash<QString, QString>& orgOf) {
    for (FolderNode& node : nodes) {
        // A level that exists only as part of a longer path has no id, and so gets no
        // organisation.
        if (node.id) {
            node.organizationId = orgOf.value(*node.id);
        }
        giveOrganisations(node.children, orgOf);
    }
}
} // namespace

QList<FolderNode> buildCollectionTree(const QList<VaultCollection>& collections) {
    QList<VaultFolder> asFolders;
    QHash<QString, QString> orgOf;
    for (const VaultCollection& c : collections) {
        asFolders.append({c.id, c.name});
        orgOf.insert(c.id, c.organizationId);
    }
    QList<FolderNode> roots = buildSidebarFolderTree(asFolders);
    giveOrganisations(roots, orgOf);
    return roots;
}

void expandSelectedFolderPath(QSet<QString>& expanded, const std::optional<QString>& folderId,
                              const QList<VaultFolder>& folders) {
    if (!folderId || folderId->isEmpty()) {
        return;
    }
    const auto it = std::find_if(folders.begin(), folders.end(), matchesId(*folderId));
    if (it == folders.end()) {
        return;
    }
    const QStringList segments = folderPathSegments(it->name);
    QString path;
    // Stops before the last segment: "A/B/C" adds "A" and "A/B".
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        path = i == 0 ? segments[i] : path + QLatin1Char('/') + segments[i];
        expanded.insert(path);
    }
}

} // namespace kelvory
