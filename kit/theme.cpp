/*
 * Turns a colour scheme into the application's palette and style sheet. The sheet comes from two
 * resource templates: one is filled once with the scheme's colours, the other once per tone, and
 * the results are joined. Theme::apply() records the brightness, installs both on the application
 * and then tells listeners, so code that reads colours through Theme sees the same scheme as the
 * controls.
 */
#include "kit/theme.h"

#include "kit/kit_roles.h"

#include <QApplication>
#include <QFile>
#include <QHash>

namespace kelvory {

namespace {

QString css(QColor c) {
    if (c.alpha() == 255) {
        // This form carries no alpha, so it serves opaque colours alone. The other form writes
        // alpha on the 0 to 255 scale: black at alpha 97 becomes "rgba(0, 0, 0, 97)".
        return c.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The template with every "@name" that values knows replaced by its value; other text,
// a value included, is left as it is.
QString fillNames(const QString& text, const QHash<QString, QString>& values) {
    QString out;
    out.reserve(text.size() * 2);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        qsizetype end = i + 1;
        if (c == u'@') {
            // Takes the longest run of letters and digits as the name, so "@primaryHover" is
            // looked up whole and does not turn into the value of "primary" followed by "Hover". A
            // hyphen, space or semicolon ends the name.
            while (end < text.size() && text.at(end).isLetterOrNumber()) {
                ++end;
            }
            const auto found = values.constFind(text.sliced(i + 1, end - i - 1));
            if (found != values.constEnd()) {
                // The value goes straight to the output and the scan resumes behind the name, so
                // an "@" inside a value is not expanded.
                out += *found;
                i = end;
                continue;
            }
            // For an unknown name, step back and copy just the "@"; the letters after it then pass
            // through as ordinary text.
            end = i + 1;
        }
        out += c;
        i = end;
    }
    return out;
}

// A style template of the kit's resources, read once.
QString styleTemplate(const QString& path) {
    static QHash<QString, QString> read;
    if (!read.contains(path)) {
        QFile file(path);
        // A file that cannot be opened is remembered as an empty template, so it is not tried
        // again and adds no rules to the sheet.
        read.insert(path, file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    }
    return read.value(path);
}

} // namespace

QColor withAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

Brightness brightnessFor(ThemeMode mode, std::optional<Brightness> systemBrightness) {
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return systemBrightness.value_or(Brightness::light);
}

QPalette paletteFor(const ColorScheme& s) {
    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // 97 of 255 is about 38 %. Window, button and general text use this colour; the other
        // roles are the same in all three groups. The style sheet's "disabledText" repeats the
        // value, so change both together.
        const QColor text = disabled ? withAlpha(s.onSurface, 97) : s.onSurface;
        p.setColor(group, QPalette::Window, s.surface);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, s.surfaceContainerLowest);
        p.setColor(group, QPalette::AlternateBase, s.surfaceContainerLow);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        p.setColor(group, QPalette::Button, s.surfaceContainerHigh);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, s.error);
        p.setColor(group, QPalette::Highlight, s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::LinkVisited, s.tertiary);
        p.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, s.onInverseSurface);
        p.setColor(group, QPalette::Light, s.surfaceBright);
        p.setColor(group, QPalette::Midlight, s.outlineVariant);
        p.setColor(group, QPalette::Mid, s.outline);
        p.setColor(group, QPalette::Dark, s.surfaceDim);
        p.setColor(group, QPalette::Shadow, s.shadow);
    }
    return p;
}

// The names listed here and those used in style.qss must agree: a name missing from the list stays
// in the sheet as literal "@name" text. The hover colours come from lighter(), where 115 means a
// brightness 1.15 times as high; a dark scheme uses the smaller step of 108 for primary.
QString styleSheetFor(const ColorScheme& s) {
    // Sizes are the root theme's: text fields filled with 16 px padding and a 12 px radius,
    // filled buttons 52 high (label 16 px, weight 600), outlined buttons 48, cards with a 16 px
    // radius and a faint outline, chips with an 8 px radius. The sheet names the scheme's roles
    // (and tints of them) as "@name".
    const std::pair<const char*, QColor> schemeRoles[] = {
        {"onPrimaryContainer", s.onPrimaryContainer},
        {"primaryContainer", s.primaryContainer},
        {"onSecondaryContainer", s.onSecondaryContainer},
        {"secondaryContainer", s.secondaryContainer},
        {"accentOutline", withAlpha(s.primary, 80)},
        {"mutedOutline", withAlpha(s.onSurfaceVariant, 80)},
        {"primaryHover", s.primary.lighter(s.brightness == Brightness::dark ? 108 : 115)},
        {"badgeTint", withAlpha(s.primary, 26)},
        {"errorHover", s.error.lighter(112)},
        {"fill", withAlpha(s.surfaceContainerHighest, 128)},
        {"onSurfaceVariant", s.onSurfaceVariant},
        {"onSurface", s.onSurface},
        {"outlineVariant", s.outlineVariant},
        {"outline", s.outline},
        {"onPrimary", s.onPrimary},
        {"primary", s.primary},
        {"onError", s.onError},
        {"errorOutline", withAlpha(s.error, 128)},
        {"errorDivider", withAlpha(s.error, 80)},
        {"error", s.error},
        {"disabledText", withAlpha(s.onSurface, 97)},
        {"disabledFill", withAlpha(s.onSurface, 31)},
        {"hover", withAlpha(s.primary, 20)},
        {"accentTint", withAlpha(s.primary, 31)},
        {"tokenTint", withAlpha(s.primary, 25)},
        {"highestFill", s.surfaceContainerHighest},
        {"selected", withAlpha(s.primary, 41)},
        {"surfaceContainerHigh", s.surfaceContainerHigh},
        {"scrollHandleHover", withAlpha(s.onSurfaceVariant, 170)},
        {"scrollHandle", withAlpha(s.onSurfaceVariant, 90)},
        {"transparent", withAlpha(s.primary, 0)},
        {"surfaceContainerLow", s.surfaceContainerLow},
        {"pendingTint", withAlpha(s.primaryContainer, 90)},
        {"surfaceContainer", s.surfaceContainer},
        {"cardOutline", withAlpha(s.outlineVariant, 128)},
        {"inverseSurface", s.inverseSurface},
        {"onInverseSurface", s.onInverseSurface},
        {"inversePrimary", s.inversePrimary},
    };
    QHash<QString, QString> values;
    for (const auto& [name, colour] : schemeRoles) {
        // css() runs here, so the template receives finished colour text and needs no rgba() of
        // its own around a name.
        values.insert(QLatin1String(name), css(colour));
    }
    QString sheet = fillNames(styleTemplate(QStringLiteral(":/kit/style.qss")), values);
    // The tones: a status chip in the colour on a faint tint of it with a stronger outline, a
    // notice on the faint tint, a text in the colour; the health screens' tiles, chips and cards
    // on tints of their own strength. "@colourN" is the tone's colour at alpha N.
    const std::pair<const char*, QColor> tones[] = {
        {roles::kTonePrimary, s.primary},
        {roles::kToneMuted, s.onSurfaceVariant},
        {roles::kToneError, s.error},
        {roles::kToneTertiary, s.tertiary},
        {roles::kToneOutline, s.outline},
        {roles::kToneGreen, QColor(0x4C, 0xAF, 0x50)},
        {roles::kToneBlue, QColor(0x21, 0x96, 0xF3)},
        {roles::kToneOrange, QColor(0xFF, 0x98, 0x00)},
        {roles::kToneBlueGrey, QColor(0x60, 0x7D, 0x8B)},
        {roles::kToneTeal, QColor(0x00, 0x96, 0x88)},
        {roles::kToneRed, QColor(0xF4, 0x43, 0x36)},
        {roles::kToneAmber, QColor(0xFF, 0xC1, 0x07)},
        {roles::kToneDeepOrange, QColor(0xFF, 0x57, 0x22)},
        {roles::kTonePurple, QColor(0x9C, 0x27, 0xB0)},
        {roles::kToneIndigo, QColor(0x3F, 0x51, 0xB5)},
        {roles::kToneDeepPurple, QColor(0x67, 0x3A, 0xB7)},
        {roles::kToneBrown, QColor(0x79, 0x55, 0x48)},
        {roles::kToneGrey, QColor(0x9E, 0x9E, 0x9E)},
    };
    const QString toneRules = styleTemplate(QStringLiteral(":/kit/tones.qss"));
    for (const auto& [tone, colour] : tones) {
        // Each tone starts with a fresh map that holds none of the scheme's names, so tones.qss
        // can use "@tone", "@colour" and the numbered tints below, but not "@primary" or
        // "@outline".
        QHash<QString, QString> toneValues{{QStringLiteral("tone"), QLatin1String(tone)},
                                           {QStringLiteral("colour"), css(colour)}};
        // A tint exists just for the alphas in this list; a new "@colourN" in tones.qss needs its
        // number added here. For the green tone, 25 gives "colour25" the value "rgba(76, 175, 80,
        // 25)".
        for (const int alpha : {18, 22, 25, 28, 30, 110, 120}) {
            toneValues.insert(QStringLiteral("colour%1").arg(alpha), css(withAlpha(colour, alpha)));
        }
        // Adds one copy of the rules per tone behind the base sheet. Between selectors of equal
        // weight the later rule wins, so a tone can override the base look.
        sheet += fillNames(toneRules, toneValues);
    }
    return sheet;
}

Theme& Theme::instance() {
    // The object is never deleted, so code that runs late during exit can still read colours from
    // it.
    static Theme* theme = new Theme; // lives as long as the process, like the application
    return *theme;
}

void Theme::apply(QApplication& app, Brightness brightness) {
    // Compared before m_brightness is overwritten. m_applied makes the first call count as a
    // change even when it asks for dark, the value m_brightness starts with.
    const bool changedBrightness = !m_applied || brightness != m_brightness;
    m_brightness = brightness;
    m_applied = true;
    // scheme() reads m_brightness, so the new brightness has to be stored before this. Palette and
    // sheet are set on each call, even when the brightness stays the same.
    app.setPalette(paletteFor(scheme()));
    app.setStyleSheet(styleSheetFor(scheme()));
    if (changedBrightness) {
        // Comes last, so a slot that reads scheme() or the application's palette finds the new
        // colours.
        emit changed();
    }
}

} // namespace kelvory
