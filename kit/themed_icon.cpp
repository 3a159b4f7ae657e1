/*
 * Makes icons that take their colour from the theme shown at the moment of drawing. themedIcon()
 * wraps an engine in a QIcon; the engine asks Theme for the brightness on each request and passes
 * the request to a plain icon made for it. After a theme change a repaint is enough, and no icon
 * has to be set again. ThemedIconLabel exists because a QLabel keeps a finished pixmap, whose
 * colours would stay as they were.
 */
#include "kit/themed_icon.h"

#include "kit/kit_roles.h"
#include "kit/theme.h"

#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <array>

namespace kelvory {

namespace {

// Holds the plain glyph icon of each brightness, made when first drawn in it, and answers
// every request from the one of the brightness shown now.
class ThemedGlyphEngine final : public QIconEngine {
public:
    ThemedGlyphEngine(IconGlyph glyph, SchemeColor color, int pixelSize)
        : m_glyph(glyph), m_color(color), m_pixelSize(pixelSize) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        current().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return current().pixmap(size, mode, state);
    }
    // Qt asks with the size already in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // QIcon::pixmap() wants a logical size together with the scale: 48 device pixels at scale
        // 2 are asked for as 24.
        return current().pixmap(size / scale, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return current().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return current().availableSizes(mode, state);
    }
    // The icons are made on demand, so empty slots in m_icons do not mean that there is nothing to
    // draw.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("kelvoryThemedGlyph"); }
    QIconEngine* clone() const override { return new ThemedGlyphEngine(*this); }

private:
    QIcon& current() {
        const Brightness brightness = Theme::instance().brightness();
        QIcon& icon = m_icons[brightness == Brightness::dark ? 1 : 0];
        if (icon.isNull()) {
            // m_color is a pointer to a member of the scheme, so the same role is read from
            // whichever scheme applies.
            icon = glyphIcon(m_glyph, appColorScheme(brightness).*m_color, m_pixelSize);
        }
        return icon;
    }

    IconGlyph m_glyph;
    SchemeColor m_color;
    int m_pixelSize;
    std::array<QIcon, 2> m_icons;
};

} // namespace

QIcon themedIcon(IconGlyph glyph, SchemeColor color, int pixelSize) {
    // The QIcon takes ownership of the engine.
    return QIcon(new ThemedGlyphEngine(glyph, color, pixelSize));
}

QLabel* makeIconLabel(IconGlyph glyph, int pixelSize, QWidget* parent, const char* role) {
    QLabel* label = makeIconLabel(glyph, pixelSize, parent);
    label->setProperty(roles::kProperty, QString::fromLatin1(role));
    return label;
}

void ThemedIconLabel::setIcon(const QIcon& icon, int pixelSize) {
    m_icon = icon;
    m_pixelSize = pixelSize;
    // The label's own pixmap only gives it its size; paintEvent draws the icon as it is now.
    setPixmap(icon.pixmap(pixelSize, pixelSize));
}

void ThemedIconLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    QRect rect = contentsRect();
    // contentsRect() leaves out the frame but not the label's margin, so the margin is taken off
    // here.
    rect.adjust(margin(), margin(), -margin(), -margin());
    // Fetched anew for each paint; a stored pixmap would keep the old theme's colour.
    QPixmap pixmap = m_icon.pixmap(m_pixelSize, m_pixelSize);
    if (!isEnabled()) {
        QStyleOption option;
        option.initFrom(this);
        pixmap = style()->generatedIconPixmap(QIcon::Disabled, pixmap, &option);
    }
    // visualAlignment() swaps left and right in a right-to-left layout.
    style()->drawItemPixmap(&painter, rect, QStyle::visualAlignment(layoutDirection(), alignment()), pixmap);
}

} // namespace kelvory
