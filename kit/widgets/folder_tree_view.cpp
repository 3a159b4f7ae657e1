/*
 * Shows a folder tree at full height, leaving the scrolling to an area around it, and turns clicks
 * and keys into signals. Which rows are open is kept as a set of paths shared with the caller, so
 * it outlasts the rows: setNodes() fills the model and then applies the set again. Opening,
 * closing or changing rows calls updateGeometry(), after which sizeHint() counts the visible rows
 * anew. A press only remembers its row; the release decides between arrow, menu and choice.
 */
#include "kit/widgets/folder_tree_view.h"

#include "kit/theme.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>

#include <functional>

namespace kelvory {

FolderTreeView::FolderTreeView(QWidget* parent)
    : QTreeView(parent), m_model(new FolderTreeModel(this)), m_expanded(std::make_shared<QSet<QString>>()) {
    setModel(m_model);
    header()->hide();
    // The delegate indents by depth and draws its own open/closed arrows over the full width,
    // so that a chosen row is tinted from edge to edge.
    setIndentation(0);
    setRootIsDecorated(false);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(false);
    // sizeHint() relies on this too: it multiplies the height of the first row by the number of
    // rows.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and mouseMoveEvent() could not
    // follow the pointer.
    setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    // The height from sizeHint() is binding, because with both scroll bars off a row beyond it
    // could not be reached.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { noteExpanded(i, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { noteExpanded(i, false); });
    const auto grow = [this] { updateGeometry(); };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, grow);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, grow);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, grow);
    connect(m_model, &QAbstractItemModel::modelReset, this, grow);
}

void FolderTreeView::setNodes(const QList<FolderNode>& roots) {
    m_model->setNodes(roots);
    applyExpandedPaths();
}

// The pointer must not be null, as it is read at once. Rows opened or closed later are written
// into this same set, where the caller sees them.
void FolderTreeView::setExpandedPaths(std::shared_ptr<QSet<QString>> paths) {
    m_expanded = std::move(paths);
    applyExpandedPaths();
}

void FolderTreeView::applyExpandedPaths() {
    // setExpanded() fires the signals that lead to noteExpanded(); the flag keeps it from
    // recording and announcing the rows set here as new changes.
    m_applying = true;
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < m_model->rowCount(parent); ++r) {
            const QModelIndex child = m_model->index(r, 0, parent);
            const bool open = m_expanded->contains(child.data(FolderTreeModel::PathRole).toString());
            if (isExpanded(child) != open) {
                setExpanded(child, open);
            }
            // Closed rows are walked as well, so a folder opened later shows its inner folders as
            // they were left.
            walk(child);
        }
    };
    walk({});
    m_applying = false;
    updateGeometry();
    viewport()->update();
}

void FolderTreeView::noteExpanded(const QModelIndex& index, bool open) {
    // Comes before the guard because the tree's height changes whoever opened or closed the row.
    updateGeometry();
    if (m_applying) {
        return;
    }
    const QString path = index.data(FolderTreeModel::PathRole).toString();
    if (open) {
        m_expanded->insert(path);
    } else {
        m_expanded->remove(path);
    }
    emit expandedPathsChanged();
}

bool FolderTreeView::hasMenu(const QModelIndex& index) const {
    return m_menus && index.isValid() && !index.data(FolderTreeModel::IdRole).toString().isEmpty();
}

namespace {
constexpr int kTrailingSize = 28;
} // namespace

// Places the square 4 pixels from the right edge and centred in height. A row at 0, 0 that is 200
// wide and 40 high gives x = 168 and y = 6, so the square covers 168 to 195 across and 6 to 33
// down.
QRect FolderTreeView::arrowRect(const QRect& row) {
    return {row.right() - 4 - kTrailingSize + 1, row.center().y() - kTrailingSize / 2 + 1, kTrailingSize,
            kTrailingSize};
}

bool FolderTreeView::hasArrow(const QModelIndex& index) const {
    return index.isValid() && m_model->rowCount(index) > 0;
}

// Without an arrow the button takes the arrow's place at the end. With one it moves 28 to the
// left, so in a row 200 wide it covers 140 to 167, directly beside the arrow at 168.
QRect FolderTreeView::menuButtonRect(const QModelIndex& index) const {
    const QRect end = arrowRect(visualRect(index));
    // Side by side with the arrow, so that a tap meant for one never reaches the other.
    return hasArrow(index) ? end.translated(-kTrailingSize, 0) : end;
}

// A click on a row that has both an id and children does two things: it announces the id and then
// opens or closes the row.
void FolderTreeView::tap(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    // Choosing may change the tree; the index may not outlive it.
    const QPersistentModelIndex kept(index);
    const QString id = index.data(FolderTreeModel::IdRole).toString();
    if (!id.isEmpty()) {
        emit nodeChosen(id);
    }
    if (kept.isValid() && m_model->rowCount(kept) > 0) {
        setExpanded(kept, !isExpanded(kept));
    }
}

// The keyboard's counterpart to tap(): a row with an id is chosen but not toggled. The arrow keys,
// which keyPressEvent() passes to QTreeView, open and close it.
void FolderTreeView::choose(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    const QString id = index.data(FolderTreeModel::IdRole).toString();
    if (!id.isEmpty()) {
        emit nodeChosen(id);
    } else if (m_model->rowCount(index) > 0) {
        // A bare path prefix has nothing to choose: Enter opens or closes it.
        setExpanded(index, !isExpanded(index));
    }
}

// The base class is not called, so a press neither toggles nor selects anything by itself.
// m_pressed is a persistent index: if its row is removed before the release, it turns invalid and
// no click follows.
void FolderTreeView::mousePressEvent(QMouseEvent* event) {
    m_pressed = indexAt(event->position().toPoint());
    if (m_pressed.isValid() && event->button() == Qt::LeftButton) {
        setCurrentIndex(m_pressed);
    }
    event->accept();
}

void FolderTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click is one more tap, never a separate gesture.
    mousePressEvent(event);
}

void FolderTreeView::mouseMoveEvent(QMouseEvent* event) {
    // The menu button shows under the pointer only: repaint as it crosses the rows.
    QTreeView::mouseMoveEvent(event);
    viewport()->update();
}

void FolderTreeView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex at = indexAt(pos);
    // Releasing over another row, or over none, cancels the click.
    const bool same = at.isValid() && at == m_pressed;
    // Cleared before any signal goes out, so a handler that opens a menu or rebuilds the tree
    // finds no press pending.
    m_pressed = QPersistentModelIndex();
    event->accept();
    if (!same) {
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (hasMenu(at)) {
            emit menuRequested(at, viewport()->mapToGlobal(pos));
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The arrow comes first and only toggles, which lets a folder be opened without being chosen.
    if (hasArrow(at) && arrowRect(visualRect(at)).contains(pos)) {
        setExpanded(at, !isExpanded(at));
        return;
    }
    const QRect button = menuButtonRect(at);
    if (hasMenu(at) && button.contains(pos)) {
        // The menu is asked for at the pixel just right of the button's top edge; for a button
        // covering 140 to 167 that is x = 168.
        emit menuRequested(at, viewport()->mapToGlobal(QPoint(button.right() + 1, button.top())));
        return;
    }
    tap(at);
}

void FolderTreeView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (currentIndex().isValid()) {
            choose(currentIndex());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

void FolderTreeView::contextMenuEvent(QContextMenuEvent* event) {
    // The platform turns the menu key into a keyboard context menu event: the current row's
    // menu, at its button.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex current = currentIndex();
        if (hasMenu(current)) {
            const QRect button = menuButtonRect(current);
            emit menuRequested(current, viewport()->mapToGlobal(QPoint(button.right() + 1, button.top())));
        }
        // Accepted even when the row has no menu, so that the event does not travel on to the
        // parent widget.
        event->accept();
        return;
    }
    // A right click opens the menu on release (mouseReleaseEvent).
    event->accept();
}

void FolderTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // A change of row while the tree lacks the focus scrolls nothing.
    if (!current.isValid() || !hasFocus()) {
        return;
    }
    // The sidebar scrolls, not the tree: keep the row the keys moved to in its sight.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up); area && area->widget()) {
            const QRect row = visualRect(current);
            const QPoint centre = viewport()->mapTo(area->widget(), row.center());
            // The margin is a whole row around the centre: for a row 40 high centred at 500, the
            // area keeps 460 to 540 in view, which is the row and half a neighbour on either side.
            area->ensureVisible(centre.x(), centre.y(), 0, row.height());
            break;
        }
    }
}

// Counts the rows below parent and goes down only into open ones. Two roots, the first open with
// three closed children, make 2 + 3 = 5.
int FolderTreeView::visibleRows(const QModelIndex& parent) const {
    int rows = 0;
    for (int r = 0; r < m_model->rowCount(parent); ++r) {
        const QModelIndex child = m_model->index(r, 0, parent);
        rows += 1 + (isExpanded(child) ? visibleRows(child) : 0);
    }
    return rows;
}

// Five visible rows of 32 make a height of 160, plus the frame on both sides. An empty tree has no
// first row to measure, so its row height stays 0.
QSize FolderTreeView::sizeHint() const {
    const QModelIndex first = m_model->index(0, 0);
    int rowHeight = 0;
    if (first.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        rowHeight = itemDelegateForIndex(first)->sizeHint(option, first).height();
    }
    return {QTreeView::sizeHint().width(), visibleRows({}) * rowHeight + 2 * frameWidth()};
}

// The width may shrink to nothing, but the height may not, or rows would be cut off.
QSize FolderTreeView::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

} // namespace kelvory
