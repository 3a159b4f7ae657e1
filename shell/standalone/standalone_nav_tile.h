#pragma once

#include "kit/icons.h"

#include <QAbstractButton>
#include <QFont>
#include <QString>

class QPainter;

namespace kelvory {

// Paints a sidebar entry: a glyph and a label on a tile, tinted while selected and (lit) while
// pointed at or focused. The tiles and the folder list's rows look alike through it.
void paintStandaloneTile(QPainter& p, const QRect& area, IconGlyph glyph, const QString& text, QFont font,
                         bool selected, bool lit, bool enabled);

// One entry of the sidebar: a glyph and a label on a tile that is tinted while selected.
class StandaloneNavTile : public QAbstractButton {
    Q_OBJECT
public:
    StandaloneNavTile(IconGlyph glyph, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconGlyph m_glyph;
    bool m_selected = false;
};

} // namespace kelvory
