#pragma once

#include "shell/vault/folder_tree.h"
#include "shell/vault/vault_context.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace kelvory {

// One node of the sidebar's folder or collection tree, and below it (while open) its children.
// A tap selects a node that has an id and opens or closes one with children; a node with an
// id offers, on a right click or through its more button, "Rename folder" (folders only) and
// "Delete folder".
class FolderTreeNode : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString& path)> toggle;
        std::function<void(const QString& id)> select;
        // Where a failed rename or delete is reported: the sidebar outlives its trees, which
        // are rebuilt on every change of the folders.
        QPointer<QWidget> owner;
    };

    FolderTreeNode(std::shared_ptr<const VaultHomeContext> context, FolderNode node, int depth,
                   std::shared_ptr<const QSet<QString>> expanded, std::optional<QString> selectedId,
                   Actions actions, QWidget* parent = nullptr);

    const FolderNode& node() const { return m_node; }
    QWidget* row() const { return m_row; }
    QToolButton* moreButton() const { return m_more; }
    bool isHighlighted() const;

    // The node menu at a global point.
    void showMenu(const QPoint& globalPos);
    void renameFromTree();
    void deleteFromTree();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTrailing();

    std::shared_ptr<const VaultHomeContext> m_context;
    FolderNode m_node;
    std::optional<QString> m_selectedId;
    Actions m_actions;
    QWidget* m_row;
    QLabel* m_arrow;
    QToolButton* m_more;
    bool m_hover = false;
    bool m_expanded = false;
};

} // namespace kelvory
