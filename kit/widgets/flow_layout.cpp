/*
 * Places items from left to right and starts a new row when the next one would pass the right
 * edge. arrange() does this for measuring and for placing alike, with apply telling which, so the
 * reported height and the rows on screen agree.
 */
#include "kit/widgets/flow_layout.h"

#include <algorithm>

namespace kelvory {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int lineSpacing)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : m_items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    // Before the layout has been given a width, 220 stands in for it.
    const int width = geometry().width() > 0 ? geometry().width() : 220;
    return {size.width() + m.left() + m.right(), m_items.isEmpty() ? 0 : heightForWidth(width)};
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        // The test on lineHeight keeps an item wider than the area from leaving an empty row above
        // it. In an area 100 wide with spacing 8, two items of 46 share a row: the second starts
        // at 54 and ends exactly at 100.
        if (x + hint.width() > area.right() + 1 && lineHeight > 0) {
            x = area.x();
            y += lineHeight + m_lineSpacing;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + m_spacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // y is a position that already includes the top margin; taking off rect.y() turns it into a
    // height.
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace kelvory
