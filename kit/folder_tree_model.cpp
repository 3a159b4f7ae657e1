/*
 * Presents a folder tree to Qt views and updates it in place, so that persistent indexes to kept
 * rows survive a change. Nodes own their children, and a model index carries a raw pointer to its
 * node; the hidden root stands for the invalid index. setNodes merges a new tree into the kept one
 * level by level, announcing each structural change before and after it is made. The highlight is
 * an id stored beside the tree, so it may name a folder that has no row yet.
 */
#include "kit/folder_tree_model.h"

#include <QHash>

#include <algorithm>

namespace kelvory {

// One row of the tree. The parent pointer does not own. Because nodes are held by unique_ptr,
// their addresses stay the same when they move among their siblings, which keeps model indexes and
// children's parent pointers valid.
struct FolderTreeModel::Node {
    std::optional<QString> id;
    QString label;
    QString path;
    std::optional<QString> organizationId;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    // Looks itself up among its siblings, so there is no stored number to update after a move. Not
    // for the root, whose parent is null.
    int row() const {
        const auto& siblings = parent->children;
        const auto it = std::find_if(siblings.begin(), siblings.end(),
                                     [this](const std::unique_ptr<Node>& n) { return n.get() == this; });
        return static_cast<int>(it - siblings.begin());
    }
};

namespace {

// What makes a row the same row across changes: its path and its id. A folder renamed is a
// new row; a prefix that becomes a folder of its own too, as its menu differs.
QString keyOf(const QString& path, const std::optional<QString>& id) {
    // The separator keeps path and id apart, and the # tells a folder with an empty id from a
    // prefix without one. Path Work with id 7 gives Work, the separator, #7.
    return path + QChar(0x1f) + (id ? QLatin1Char('#') + *id : QString());
}

} // namespace

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent), m_root(new Node) {}

FolderTreeModel::~FolderTreeModel() = default;

FolderTreeModel::Node* FolderTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

QModelIndex FolderTreeModel::indexOf(const Node* node) const {
    if (node == m_root.get()) {
        return {};
    }
    return createIndex(node->row(), 0, const_cast<Node*>(node));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* p = nodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) {
        return {};
    }
    return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    // A top-level row's parent is the root, which indexOf turns into the invalid index, as Qt
    // expects.
    return indexOf(nodeOf(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) {
        return 0;
    }
    return static_cast<int>(nodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const Node* node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        return node->label;
    case Qt::AccessibleTextRole:
    case PathRole:
        return node->path;
    case IdRole:
        // A prefix without an id gives an empty string, while a missing organization gives an
        // invalid QVariant.
        return node->id.value_or(QString());
    case OrganizationRole:
        return node->organizationId ? QVariant(*node->organizationId) : QVariant();
    case HighlightedRole:
        // A row without an id does not count as highlighted, even while no highlight is set.
        return node->id && m_highlighted && *node->id == *m_highlighted;
    case DepthRole: {
        int depth = 0;
        // The root is not counted: a top-level row has depth 0, its child 1.
        for (const Node* p = node->parent; p != m_root.get(); p = p->parent) {
            ++depth;
        }
        return depth;
    }
    default:
        return {};
    }
}

void FolderTreeModel::setNodes(const QList<FolderNode>& roots) {
    merge(m_root.get(), roots);
}

// Drops unwanted rows, then settles position after position and merges the children of kept rows.
// From A, B, C to C, A, D: B is removed, C moves from 1 to 0, A already fits, D is inserted at 2.
void FolderTreeModel::merge(Node* parent, const QList<FolderNode>& wanted) {
    // Stays correct through both loops, as they change rows below the parent and not its own
    // place.
    const QModelIndex parentIndex = indexOf(parent);
    QHash<QString, int> wantedKeys;
    for (int i = 0; i < wanted.size(); ++i) {
        wantedKeys.insert(keyOf(wanted[i].path, wanted[i].id), i);
    }
    auto& children = parent->children;
    // Runs backwards so that an erase does not shift the rows still to be checked.
    for (int i = static_cast<int>(children.size()) - 1; i >= 0; --i) {
        const Node& child = *children[static_cast<std::size_t>(i)];
        if (!wantedKeys.contains(keyOf(child.path, child.id))) {
            beginRemoveRows(parentIndex, i, i);
            children.erase(children.begin() + i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < wanted.size(); ++i) {
        const FolderNode& want = wanted[i];
        const QString key = keyOf(want.path, want.id);
        int at = -1;
        // Rows before i are already settled, so the search starts at i.
        for (int j = i; j < static_cast<int>(children.size()); ++j) {
            const Node& child = *children[static_cast<std::size_t>(j)];
            if (keyOf(child.path, child.id) == key) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            // The whole subtree comes along, so no merge into the new row is needed.
            insertNode(parent, i, want);
            continue;
        }
        if (at != i) {
            // A row found here lies below i and moves up, so i is both Qt's destination row and
            // the final one. A downward move would need a destination one higher.
            beginMoveRows(parentIndex, at, at, parentIndex, i);
            // Taken out before the erase, which would otherwise destroy the node and its subtree.
            std::unique_ptr<Node> moved = std::move(children[static_cast<std::size_t>(at)]);
            children.erase(children.begin() + at);
            children.insert(children.begin() + i, std::move(moved));
            endMoveRows();
        }
        Node* node = children[static_cast<std::size_t>(i)].get();
        // Path and id are the key and therefore equal, which leaves these two fields to compare.
        if (node->label != want.label || node->organizationId != want.organizationId) {
            node->label = want.label;
            node->organizationId = want.organizationId;
            const QModelIndex changed = indexOf(node);
            emit dataChanged(changed, changed);
        }
        merge(node, want.children);
    }
}

void FolderTreeModel::insertNode(Node* parent, int row, const FolderNode& node) {
    const std::function<std::unique_ptr<Node>(const FolderNode&, Node*)> make = [&](const FolderNode& from,
                                                                                    Node* under) {
        auto made = std::make_unique<Node>();
        made->id = from.id;
        made->label = from.label;
        made->path = from.path;
        made->organizationId = from.organizationId;
        made->parent = under;
        for (const FolderNode& child : from.children) {
            made->children.push_back(make(child, made.get()));
        }
        return made;
    };
    // Announcing the top row is enough: its descendants are in place before endInsertRows, so
    // views find them through rowCount.
    beginInsertRows(indexOf(parent), row, row);
    parent->children.insert(parent->children.begin() + row, make(node, parent));
    endInsertRows();
}

void FolderTreeModel::setHighlightedId(const std::optional<QString>& id) {
    if (id == m_highlighted) {
        return;
    }
    // Rows are looked up by id at the time of the change. An id without a row gives an invalid
    // index and no signal.
    const QModelIndex before = m_highlighted ? indexOfId(*m_highlighted) : QModelIndex();
    // Set before the signals, so that a view reading HighlightedRole in response gets the new
    // state.
    m_highlighted = id;
    const QModelIndex after = id ? indexOfId(*id) : QModelIndex();
    for (const QModelIndex& changed : {before, after}) {
        if (changed.isValid()) {
            emit dataChanged(changed, changed, {HighlightedRole});
        }
    }
}

// Walks depth first, a parent before its children, and stops at the first match. Rows may share a
// path under different ids; the upper one is then found.
QModelIndex FolderTreeModel::find(const std::function<bool(const Node&)>& match) const {
    const std::function<const Node*(const Node&)> walk = [&](const Node& under) -> const Node* {
        for (const auto& child : under.children) {
            if (match(*child)) {
                return child.get();
            }
            if (const Node* found = walk(*child)) {
                return found;
            }
        }
        return nullptr;
    };
    const Node* found = walk(*m_root);
    return found ? indexOf(found) : QModelIndex();
}

QModelIndex FolderTreeModel::indexOfPath(const QString& path) const {
    return find([&](const Node& n) { return n.path == path; });
}

QModelIndex FolderTreeModel::indexOfId(const QString& id) const {
    // A missing id does not equal a string, even an empty one, so prefixes do not match.
    return find([&](const Node& n) { return n.id == id; });
}

} // namespace kelvory
