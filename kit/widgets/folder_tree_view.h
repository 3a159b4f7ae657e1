#pragma once

#include "kit/folder_tree_model.h"

#include <QSet>
#include <QTreeView>

#include <memory>

namespace kelvory {

// A sidebar's folder or collection tree: its own FolderTreeModel, painted by the delegate its
// owner sets, and as tall as its open rows (the sidebar scrolls, not the tree). A tap on a row
// chooses its node (when it has an id) and opens or closes it (when it has children); a tap on
// the open/closed arrow at the end of a row with children only opens or closes it; the arrows
// move between rows, Left and Right close and open, Enter and Space choose, and a node with an
// id has a menu (when menus are on) behind the right button, the menu key and its menu button
// (before the arrow, or at the row's end when there is none). Which branches are open is a set
// of paths that several trees may share.
class FolderTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit FolderTreeView(QWidget* parent = nullptr);

    FolderTreeModel* folderModel() const { return m_model; }
    // Shows these roots, the rows already there kept (see FolderTreeModel::setNodes).
    void setNodes(const QList<FolderNode>& roots);
    void setHighlightedId(const std::optional<QString>& id) { m_model->setHighlightedId(id); }

    void setExpandedPaths(std::shared_ptr<QSet<QString>> paths);
    const QSet<QString>& expandedPaths() const { return *m_expanded; }
    // Opens and closes the branches as the set says (after someone else changed it).
    void applyExpandedPaths();

    void setMenusEnabled(bool on) { m_menus = on; }
    bool menusEnabled() const { return m_menus; }
    bool hasMenu(const QModelIndex& index) const;
    // 28 px squares at a row's end: the open/closed arrow of a node with children at the very
    // end, the menu button of a node with a menu before it (at the end when it has no arrow).
    static QRect arrowRect(const QRect& row);
    QRect menuButtonRect(const QModelIndex& index) const;
    bool hasArrow(const QModelIndex& index) const;

    // What a tap does on a row.
    void tap(const QModelIndex& index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void nodeChosen(const QString& id);
    void menuRequested(const QModelIndex& index, const QPoint& globalPos);
    // The shared set of open paths changed through this tree.
    void expandedPathsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void choose(const QModelIndex& index);
    void noteExpanded(const QModelIndex& index, bool open);
    int visibleRows(const QModelIndex& parent) const;

    FolderTreeModel* m_model;
    std::shared_ptr<QSet<QString>> m_expanded;
    QPersistentModelIndex m_pressed;
    bool m_menus = false;
    bool m_applying = false;
};

} // namespace kelvory
