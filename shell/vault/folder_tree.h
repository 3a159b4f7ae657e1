#pragma once

#include "kit/folder_tree_model.h"

#include "core/vault_item.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvory {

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
