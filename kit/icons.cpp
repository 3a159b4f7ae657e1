#include "kit/icons.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace kelvory {

namespace {

bool loadIconFont() {
    if (QFontDatabase::families().contains(kIconFontFamily)) {
        return true;
    }
    // Not known to fontconfig: load the file the Debian package installs.
    static const char* const paths[] = {
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    };
    for (const char* path : paths) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool iconFontAvailable() {
    static const bool available = loadIconFont();
    return available;
}

QFont iconFont(int pixelSize) {
    iconFontAvailable();
    QFont font(kIconFontFamily);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QLabel* makeIconLabel(IconGlyph glyph, int pixelSize, QWidget* parent, QColor color) {
    auto* label = new QLabel(glyph.text(), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(iconFont(pixelSize));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(pixelSize, pixelSize);
    label->setFocusPolicy(Qt::NoFocus);
    label->setAccessibleName(QString()); // decoration only
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        // The app's style sheet may colour labels; a local sheet keeps the chosen colour.
        label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                                 .arg(color.red())
                                 .arg(color.green())
                                 .arg(color.blue())
                                 .arg(color.alpha()));
    }
    return label;
}

void paintGlyph(QPainter* p, IconGlyph glyph, const QRect& rect, int pixelSize, const QColor& color) {
    p->save();
    p->setFont(iconFont(pixelSize));
    p->setPen(color);
    p->drawText(rect, Qt::AlignCenter, glyph.text());
    p->restore();
}

QIcon glyphIcon(IconGlyph glyph, QColor color, int pixelSize) {
    QIcon icon;
    for (const int scale : {1, 2}) {
        for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
            QPixmap pixmap(pixelSize * scale, pixelSize * scale);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(iconFont(pixelSize * scale));
            QColor c = color;
            if (mode == QIcon::Disabled) {
                c.setAlpha(97);
            }
            painter.setPen(c);
            painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph.text());
            painter.end();
            pixmap.setDevicePixelRatio(scale);
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

} // namespace kelvory
