#pragma once

#include "shell/vault/vault_context.h"

#include "kit/widgets/folder_tree_view.h"

#include <QPointer>

#include <memory>

namespace kelvory {

// The server vault sidebar's folder or collection tree. A node with an id offers, on a right
// click, the menu key or its menu button (shown while the pointer is over its row), "Rename
// folder" (folders only) and "Delete folder", which go through the vault.
class VaultFolderTree final : public FolderTreeView {
    Q_OBJECT
public:
    // reportTo: where a failed rename or delete is reported (the sidebar, which stays shown
    // when the tree it came from hides with its last node).
    VaultFolderTree(std::shared_ptr<const VaultHomeContext> context, QWidget* reportTo,
                    QWidget* parent = nullptr);

    // The node menu at a global point.
    void showMenu(const QModelIndex& index, const QPoint& globalPos);
    void renameFromTree(const QModelIndex& index);
    void deleteFromTree(const QModelIndex& index);

private:
    std::shared_ptr<const VaultHomeContext> m_context;
    QPointer<QWidget> m_reportTo;
};

} // namespace kelvory
