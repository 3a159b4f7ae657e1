#pragma once

#include "core/vault_item.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvory {

// One node of the sidebar's folder or collection tree. Names are flat, "/" separating levels;
// a node without id stands only for a path prefix that no folder has as its own name.
struct FolderNode {
    std::optional<QString> id;
    QString label;                         // the last segment
    QString path;                          // the segments joined with "/"
    std::optional<QString> organizationId; // collections only
    QList<FolderNode> children;
};

// A name's levels: split at "/", each trimmed, the empty ones dropped.
QStringList folderPathSegments(const QString& name);

// The roots of the folders' tree, built in name order; of two folders with one path, the later
// in that order keeps the node.
QList<FolderNode> buildSidebarFolderTree(const QList<VaultFolder>& folders);
// The same for collections, each node with an id carrying its collection's organisation.
QList<FolderNode> buildCollectionTree(const QList<VaultCollection>& collections);
// Opens the ancestors of a folder (never its own path) in the expanded set.
void expandSelectedFolderPath(QSet<QString>& expanded, const std::optional<QString>& folderId,
                              const QList<VaultFolder>& folders);

} // namespace kelvory
