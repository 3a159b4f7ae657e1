#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvory {

// One node of a sidebar's folder or collection tree. Names are flat, "/" separating levels;
// a node without id stands only for a path prefix that no folder has as its own name.
struct FolderNode {
    std::optional<QString> id;
    QString label;                         // the last segment
    QString path;                          // the segments joined with "/"
    std::optional<QString> organizationId; // collections only
    QList<FolderNode> children;
};

// The nodes of a folder or collection tree for a tree view: one column, the label shown, the
// path as the row's accessible name. New nodes are merged into the rows already there (a node
// is the same row while its path and id stay), so that views keep their current row and their
// open branches across changes of the folders.
class FolderTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QString, empty for a path prefix
        PathRole,
        OrganizationRole, // QString; none (an invalid variant) for a folder
        HighlightedRole,  // bool: the node of the filter the sidebar shows
        DepthRole,        // int, 0 for a root
    };

    explicit FolderTreeModel(QObject* parent = nullptr);
    ~FolderTreeModel() override;

    // Makes the rows show these roots: rows whose node is gone are removed, new ones inserted,
    // moved ones moved and the rest changed in place.
    void setNodes(const QList<FolderNode>& roots);
    // The node whose row is painted as chosen (none: no row).
    void setHighlightedId(const std::optional<QString>& id);
    const std::optional<QString>& highlightedId() const { return m_highlighted; }

    QModelIndex indexOfPath(const QString& path) const;
    QModelIndex indexOfId(const QString& id) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    void merge(Node* parent, const QList<FolderNode>& wanted);
    void insertNode(Node* parent, int row, const FolderNode& node);
    QModelIndex find(const std::function<bool(const Node&)>& match) const;

    std::unique_ptr<Node> m_root;
    std::optional<QString> m_highlighted;
};

} // namespace kelvory
