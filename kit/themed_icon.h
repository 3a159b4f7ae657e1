#pragma once

#include "kit/color_scheme.h"
#include "kit/icons.h"

#include <QIcon>
#include <QLabel>

namespace kelvory {

// A scheme colour by name, as &ColorScheme::primary.
using SchemeColor = QColor ColorScheme::*;

// A glyph icon in one colour role of the theme shown when it is drawn. Qt repaints every widget
// when the theme changes, so buttons and actions holding it follow light and dark without a
// handler of their own; it draws exactly as glyphIcon(glyph, currentScheme().*color, pixelSize).
QIcon themedIcon(IconGlyph glyph, SchemeColor color, int pixelSize = 24);

// makeIconLabel's glyph coloured by the app's style sheet through a text role of kit_roles.h
// (muted, accent, error), so it follows the theme the same way.
QLabel* makeIconLabel(IconGlyph glyph, int pixelSize, QWidget* parent, const char* role);

// A label showing an icon at a size, taken from the icon each time it paints, so a themed icon
// follows the theme; it sizes and places the icon as a label with that icon's pixmap does.
class ThemedIconLabel : public QLabel {
    Q_OBJECT
public:
    explicit ThemedIconLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    void setIcon(const QIcon& icon, int pixelSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_icon;
    int m_pixelSize = 0;
};

} // namespace kelvory
