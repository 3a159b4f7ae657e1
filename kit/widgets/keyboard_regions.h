#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class QAbstractItemView;
class QColor;
class QPainter;
class QRect;
class QStyleOptionViewItem;
class QKeyEvent;
class QModelIndex;
class QWidget;

namespace kelvory {

// Tab and Shift+Tab through a screen's regions in the order they are given (left to right as
// they are seen), each region's widgets in their own focus order, and round again after the
// last. Widgets made after the screen (an item page opened in a pane, tags that arrive with a
// sync) keep their region's place, where the window's own chain would have put them last.
// Returns false when the focus widget lies in none of the regions, so the caller falls back to
// Qt's own order.
bool focusNextInRegions(const QList<QPointer<QWidget>>& regions, bool next);

// The keys of a list of items as Qt's own views have them (Up/Down, Page Up/Down, Home/End and a
// typed letter move the current row), with each move opening the row it lands on as a click
// would. Down while nothing is open opens the first row. `open` gets the row a key landed on
// and tells whether it opened it (a folder header does not); `openFirst` opens the first row
// that can be opened. Returns whether the key was one of these.
struct ListKeys {
    std::function<void(QKeyEvent*)> base; // the view's own keyPressEvent
    std::function<bool(const QModelIndex&)> open;
    std::function<bool()> nothingOpen;
};
bool handleListKey(QAbstractItemView* view, QKeyEvent* event, const ListKeys& keys);

// The focus ring of a list's row tile: drawn while the view has the focus and the row is its
// current one, so a keyboard user sees where Up, Down and Enter act.
void paintRowFocusRing(QPainter* painter, const QStyleOptionViewItem& option, const QWidget* view,
                       const QRect& tile, const QColor& color);

} // namespace kelvory
