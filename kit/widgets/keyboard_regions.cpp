/*
 * Serves keyboard users on screens made of several regions and lists. One function walks Tab
 * through the regions by building a fresh list of stops on each press, so no order is stored.
 * Another lets a list view move its current row itself, then opens the row reached through
 * callbacks. Both return whether the key was used, and on false the caller must handle it. The
 * ring painter marks the row those keys act on.
 */
#include "kit/widgets/keyboard_regions.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

namespace kelvory {

namespace {

// A widget with a focus proxy passes focus on, so it would never be found as the focused stop; the
// proxy counts in its own right.
bool takesTab(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled() &&
           !w->size().isEmpty() && w->focusProxy() == nullptr;
}

} // namespace

bool focusNextInRegions(const QList<QPointer<QWidget>>& regions, bool next) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || regions.isEmpty()) {
        return false;
    }
    QList<QWidget*> stops;
    QWidget* window = focused->window();
    for (const QPointer<QWidget>& region : regions) {
        if (region.isNull() || !region->isVisible()) {
            continue;
        }
        // The window's chain gives each region's own order.
        for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
            // isAncestorOf is false for the region itself, so only widgets inside a region become
            // stops.
            if (region->isAncestorOf(w) && takesTab(w)) {
                stops << w;
            }
        }
    }
    const qsizetype at = stops.indexOf(focused);
    if (at < 0) {
        return false;
    }
    const qsizetype count = stops.size();
    // Adding count - 1 steps back without going negative: with 4 stops, from stop 0, (0 + 3) % 4
    // gives 3, the last.
    QWidget* target = stops[(at + (next ? 1 : count - 1)) % count];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool handleListKey(QAbstractItemView* view, QKeyEvent* event, const ListKeys& keys) {
    const int key = event->key();
    const bool moves = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                       key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    const bool letter = !event->text().isEmpty() && event->text().at(0).isPrint() &&
                        !event->text().at(0).isSpace() &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Move keys count only without modifiers, the keypad flag aside; letters may carry Shift.
    if ((!moves || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) && !letter) {
        return false;
    }
    QAbstractItemModel* model = view->model();
    if (model == nullptr || model->rowCount(view->rootIndex()) == 0) {
        // An empty list still uses up the key, without calling base.
        return true;
    }
    if (key == Qt::Key_Down && keys.nothingOpen()) {
        // The first row that opens: a folder header above it is passed over.
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            // Each row becomes current before it is tried, so if none opens, the last row stays
            // current.
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            view->setCurrentIndex(index);
            if (keys.open(index)) {
                break;
            }
        }
        view->scrollTo(view->currentIndex());
        return true;
    }
    // Persistent, so it still names the same row if rows shift while base runs. Up on the top row
    // leaves the index unchanged, and nothing is opened again.
    const QPersistentModelIndex before = view->currentIndex();
    keys.base(event);
    const QModelIndex now = view->currentIndex();
    if (now.isValid() && now != before) {
        keys.open(now);
    }
    return true;
}

void paintRowFocusRing(QPainter* painter, const QStyleOptionViewItem& option, const QWidget* view,
                       const QRect& tile, const QColor& color) {
    if (!(option.state & QStyle::State_HasFocus) || !view->hasFocus()) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 2));
    painter->setBrush(Qt::NoBrush);
    // The 2 px pen straddles its path, so insetting by 1 keeps the whole stroke inside the tile.
    painter->drawRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), 8, 8);
    painter->restore();
}

} // namespace kelvory
