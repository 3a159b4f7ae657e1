/*
 * Draws a single icon-font glyph centred in a rectangle, leaving the painter's font and pen as
 * they were.
 */
#include "shell/standalone/standalone_style.h"

#include <QColor>
#include <QPainter>
#include <QRect>

namespace kelvory {

void paintGlyph(QPainter* p, IconGlyph glyph, const QRect& rect, int pixelSize, const QColor& color) {
    p->save();
    p->setFont(iconFont(pixelSize));
    p->setPen(color);
    p->drawText(rect, Qt::AlignCenter, glyph.text());
    p->restore();
}

} // namespace kelvory
