#include "kit/icons.h"

#include <QCache>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHashFunctions>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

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

namespace {

QIcon drawGlyphIcon(IconGlyph glyph, QColor color, int pixelSize) {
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

struct GlyphIconKey {
    char16_t codePoint;
    int pixelSize;
    quint64 rgba;
    friend bool operator==(const GlyphIconKey&, const GlyphIconKey&) = default;
};

size_t qHash(const GlyphIconKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.codePoint, key.pixelSize, key.rgba);
}

// Every screen made anew at each unlock asks for the same few hundred icons. Drawn once and
// shared, their pixmaps keep one identity too, so the toolkit's own pixmap cache (keyed by a
// pixmap's identity) holds one copy of each instead of a new one per screen until it is full.
// The cost is in KiB: about 22 for a 24-pixel icon's four pixmaps.
QCache<GlyphIconKey, QIcon>& glyphIconCache() {
    static QCache<GlyphIconKey, QIcon> cache(8 * 1024);
    return cache;
}

} // namespace

QIcon glyphIcon(IconGlyph glyph, QColor color, int pixelSize) {
    const GlyphIconKey key{glyph.codePoint, pixelSize, color.rgba64()};
    auto& cache = glyphIconCache();
    if (const QIcon* cached = cache.object(key)) {
        return *cached;
    }
    QIcon icon = drawGlyphIcon(glyph, color, pixelSize);
    const qsizetype bytes = qsizetype(pixelSize) * pixelSize * 4 * (1 + 4) * 2;
    cache.insert(key, new QIcon(icon), std::max<qsizetype>(1, bytes / 1024));
    return icon;
}

} // namespace kelvory
