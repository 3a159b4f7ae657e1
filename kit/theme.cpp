#include "kit/theme.h"

#include "kit/kit_roles.h"

#include <QApplication>

namespace kelvory {

namespace {

QString css(QColor c) {
    if (c.alpha() == 255) {
        return c.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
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

QString styleSheetFor(const ColorScheme& s) {
    // Sizes are the root theme's: text fields filled with 16 px padding and a 12 px radius,
    // filled buttons 52 high (label 16 px, weight 600), outlined buttons 48, cards with a 16 px
    // radius and a faint outline, chips with an 8 px radius.
    QString sheet = QStringLiteral(R"(
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox {
    background: @fill; color: @onSurface; border: 1px solid @outlineVariant; border-radius: 12px;
    padding: 15px; selection-background-color: @primary; selection-color: @onPrimary;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus {
    border: 2px solid @primary; padding: 14px;
}
QLineEdit[invalid="true"] { border: 1px solid @error; padding: 15px; }
QLineEdit[invalid="true"]:focus { border: 2px solid @error; padding: 14px; }
QLineEdit:disabled { color: @disabledText; }
QPushButton { min-height: 36px; padding: 0 16px; border-radius: 12px; color: @primary;
    background: transparent; border: none; }
QPushButton:hover { background: @hover; }
QPushButton[kelvoryRole="filled"] { min-height: 52px; font-size: 16px; font-weight: 600;
    background: @primary; color: @onPrimary; padding: 0 24px; }
QPushButton[kelvoryRole="filled"]:hover { background: @primaryHover; }
QPushButton[kelvoryRole="outlined"] { min-height: 48px; border: 1px solid @outline; padding: 0 24px; }
QPushButton[kelvoryRole="destructive"] { color: @error; }
QPushButton[kelvoryRole="outlined"]:checked { background: @selected; border: 2px solid @primary; }
QRadioButton::indicator { width: 16px; height: 16px; border: 2px solid @onSurfaceVariant; border-radius: 10px;
    background: transparent; }
QRadioButton::indicator:checked { border: 2px solid @primary; background: qradialgradient(cx: 0.5, cy: 0.5,
    radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 @primary, stop: 0.6 @primary, stop: 0.7 @transparent); }
QRadioButton::indicator:disabled { border-color: @disabledText; }
QRadioButton::indicator:checked:disabled { background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5,
    fx: 0.5, fy: 0.5, stop: 0 @disabledText, stop: 0.6 @disabledText, stop: 0.7 @transparent); }
QCheckBox::indicator:unchecked { width: 14px; height: 14px; border: 2px solid @onSurfaceVariant; border-radius: 3px;
    background: transparent; }
QPushButton:disabled, QPushButton[kelvoryRole="filled"]:disabled {
    background: @disabledFill; color: @disabledText; }
QPushButton[kelvoryRole="destructiveOutlined"] { min-height: 48px; padding: 0 24px; color: @error;
    border: 1px solid @errorOutline; }
QPushButton[kelvoryRole="mutedText"]:enabled { color: @onSurfaceVariant; }
QPushButton[kelvoryRole="toolChip"] { min-height: 32px; padding: 0 12px; border-radius: 8px; border: 1px solid @outline;
    color: @onSurfaceVariant; font-weight: 500; }
QPushButton[kelvoryRole="toolChip"]:checked { background: @secondaryContainer; color: @onSecondaryContainer;
    border-color: @secondaryContainer; }
QPushButton:focus { outline: none; }
/* Account screens; the button tones and the compact size follow the rules above, which they override. */
QPushButton[kelvoryRole="filled"][tone="error"] { background: @error; color: @onError; }
QPushButton[kelvoryRole="filled"][tone="error"]:hover { background: @errorHover; }
QPushButton[kelvoryRole="outlined"][tone="error"] { color: @error; border: 1px solid @error; }
QPushButton[compact="true"] { min-height: 36px; font-size: 14px; padding: 0 16px; }
QLabel[kelvoryRole="avatar"] { color: @primary; background: @primaryContainer; border-radius: 20px; }
QLabel[kelvoryRole="statusChip"] { border-radius: 12px; padding: 2px 8px; }
QFrame[kelvoryRole="tintedNotice"] { border-radius: 12px; }
QFrame[kelvoryRole="accentFrame"] { background: @hover; border-radius: 8px; }
QFrame[kelvoryRole="topDivider"] { border-top: 1px solid @outlineVariant; }
QLabel[kelvoryRole="faint"] { color: @disabledText; }
QToolButton[kelvoryRole="tab"] { color: @onSurfaceVariant; border: none; border-bottom: 2px solid transparent;
    padding: 6px 4px; }
QToolButton[kelvoryRole="tab"]:checked { color: @primary; border-bottom: 2px solid @primary; }
/* Import and export screens. */
QLabel[kelvoryRole="logoBadge"] { background: @badgeTint; color: @primary; border-radius: 10px; }
QLabel[kelvoryRole="formatChip"] { background: @secondaryContainer; color: @onSecondaryContainer;
    border: 1px solid @outlineVariant; border-radius: 8px; padding: 4px 10px; font-size: 12px; }
QFrame[kelvoryRole="primaryBanner"] { background: @primaryContainer; border-radius: 12px; }
QFrame[kelvoryRole="primaryBanner"] QLabel { background: transparent; color: @onPrimaryContainer; }
QFrame[kelvoryRole="primaryBanner"] QLabel[kelvoryRole="accent"] { color: @primary; }
QPushButton[kelvoryRole="tonal"] { background: @secondaryContainer; color: @onSecondaryContainer; border: none;
    border-radius: 20px; padding: 0 16px; font-weight: 600; }
QToolButton[kelvoryRole="tonal"] { background: @secondaryContainer; border: none; }
QToolButton[kelvoryRole="icon"] { border: none; border-radius: 20px; padding: 6px; background: transparent; }
QToolButton[kelvoryRole="icon"]:hover { background: @hover; }
QToolButton[kelvoryRole="icon"]::menu-indicator { image: none; width: 0px; }
QFrame[kelvoryRole="card"] { background: @surfaceContainer; border: 1px solid @cardOutline; border-radius: 16px; }
QFrame[kelvoryRole="chip"] { border: 1px solid @outlineVariant; border-radius: 8px; }
QFrame[kelvoryRole="infoChip"] { border: 1px solid @mutedOutline; border-radius: 8px; }
QFrame[kelvoryRole="infoChip"] QLabel { color: @onSurfaceVariant; border: none; }
QFrame[kelvoryRole="infoChip"][tone="accent"] { border-color: @accentOutline; }
QFrame[kelvoryRole="infoChip"][tone="accent"] QLabel { color: @primary; }
QFrame[kelvoryRole="infoChip"][tone="error"] { border-color: @errorDivider; }
QFrame[kelvoryRole="infoChip"][tone="error"] QLabel { color: @error; }
QFrame[kelvoryRole="valueBox"] { background: @surfaceContainer; border-radius: 10px; }
QFrame[kelvoryRole="notice"] { background: @surfaceContainerHigh; border-radius: 12px; }
QFrame[kelvoryRole="fieldNotice"] { background: @highestFill; border-radius: 8px; }
QLabel[kelvoryRole="keyCap"] { color: @onSurface; background: @highestFill; border: 1px solid @outlineVariant;
    border-radius: 6px; padding: 3px 8px; }
QFrame[kelvoryRole="divider"] { background: @outlineVariant; border: none; }
QFrame[kelvoryRole="errorDivider"] { background: @errorDivider; border: none; }
QFrame[frameShape="HLine"], QFrame[frameShape="VLine"], QFrame[frameShape="4"], QFrame[frameShape="5"] {
    background: @outlineVariant; border: none; }
QFrame[frameShape="HLine"], QFrame[frameShape="4"] { min-height: 1px; max-height: 1px; }
QFrame[frameShape="VLine"], QFrame[frameShape="5"] { min-width: 1px; max-width: 1px; }
QFrame[kelvoryRole="snackBar"] { background: @inverseSurface; border-radius: 8px; }
QFrame[kelvoryRole="snackBar"] QLabel { color: @onInverseSurface; }
QFrame[kelvoryRole="snackBar"] QPushButton { color: @inversePrimary; }
QFrame[kelvoryRole="snackBar"][tone="error"] { background: @error; }
QFrame[kelvoryRole="snackBar"][tone="error"] QLabel, QFrame[kelvoryRole="snackBar"][tone="error"] QPushButton { color: @onError; }
QLabel[kelvoryRole="muted"] { color: @onSurfaceVariant; }
QLabel[kelvoryRole="accent"] { color: @primary; }
QLabel[kelvoryRole="error"] { color: @error; }
QLabel[kelvoryRole="tokenBox"] { background: @highestFill; color: @onSurface; border-radius: 8px; padding: 12px; }
QLabel[kelvoryRole="accentTokenBox"] { background: @tokenTint; color: @onSurface; border-radius: 8px; padding: 12px; }
QLabel[kelvoryRole="accentTag"] { color: @primary; background: @accentTint; border-radius: 4px; padding: 2px 6px; }
QLabel[kelvoryRole="headline"] { font-size: 24px; font-weight: 700; }
QLabel[kelvoryRole="title"] { font-size: 22px; font-weight: 700; }
QLabel[kelvoryRole="sectionTitle"] { font-size: 14px; font-weight: 600; color: @primary; }
QFrame[kelvoryRole="optionIconSquare"] { background: @primaryContainer; border-radius: 12px; }
QFrame[kelvoryRole="optionIconSquare"]:disabled { background: @disabledFill; }
QLabel[kelvoryRole="optionIcon"] { color: @onPrimaryContainer; background: transparent; }
QLabel[kelvoryRole="optionChevron"] { color: @onSurfaceVariant; }
QLabel[kelvoryRole="optionIcon"]:disabled, QLabel[kelvoryRole="optionChevron"]:disabled { color: @disabledText; }
QLabel[kelvoryRole="codeText"] { color: @onSurface; }
QLabel[kelvoryRole="codeText"][tone="error"] { color: @error; }
QFrame[kelvoryRole="keyBox"] { border: 1px solid @outlineVariant; border-radius: 8px; }
QFrame[kelvoryRole="pendingBanner"] { background: @pendingTint; }
QFrame[kelvoryRole="pendingBanner"] QLabel { color: @primary; }
QFrame[kelvoryRole="pickerBox"] { border: 1px solid @outlineVariant; border-radius: 4px; }
QPushButton[kelvoryRole="selectedTile"], QPushButton[kelvoryRole="selectedTile"]:hover { background: @selected; }
/* Health and statistics screens; the tones below tint them. */
QFrame[kelvoryRole="countTile"] { background: @surfaceContainerLow; border: 1px solid @outlineVariant;
    border-radius: 12px; }
QFrame[kelvoryRole="statTile"] { border-radius: 12px; }
QLabel[kelvoryRole="colorChip"] { border-radius: 6px; padding: 1px 6px; font-size: 11px; font-weight: 700; }
QFrame[kelvoryRole="tintedCard"] { border-radius: 10px; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { width: 10px; background: transparent; border: none; margin: 0; }
QScrollBar:horizontal { height: 10px; background: transparent; border: none; margin: 0; }
QScrollBar::handle { background: @scrollHandle; border-radius: 3px; margin: 2px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: @scrollHandleHover; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QToolTip { background: @inverseSurface; color: @onInverseSurface; border: none; padding: 4px 8px; }
QDialog { background: @surfaceContainerHigh; }
)");
    // The tones: a status chip in the colour on a faint tint of it with a stronger outline, a
    // notice on the faint tint, a text in the colour; the health screens' tiles, chips and cards
    // on tints of their own strength.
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
    for (const auto& [tone, colour] : tones) {
        sheet +=
            QStringLiteral("QLabel[kelvoryRole=\"statusChip\"][tone=\"%1\"] { color: %2; background: %3; "
                           "border: 1px solid %4; }\n"
                           "QFrame[kelvoryRole=\"tintedNotice\"][tone=\"%1\"] { background: %3; }\n"
                           "QLabel[kelvoryRole=\"tonedText\"][tone=\"%1\"] { color: %2; }\n")
                .arg(QLatin1String(tone), css(colour), css(withAlpha(colour, 25)),
                     css(withAlpha(colour, 120)));
        sheet += QStringLiteral("QFrame[kelvoryRole=\"countTile\"][tone=\"%1\"] { background: %2; }\n"
                                "QFrame[kelvoryRole=\"statTile\"][tone=\"%1\"] { background: %3; }\n"
                                "QLabel[kelvoryRole=\"colorChip\"][tone=\"%1\"] { color: %4; background: %5; "
                                "border: 1px solid %6; }\n"
                                "QFrame[kelvoryRole=\"tintedCard\"][tone=\"%1\"] { background: %7; "
                                "border: 1px solid %8; }\n"
                                "QFrame[kelvoryRole=\"banner\"][tone=\"%1\"] { background: %5; }\n"
                                "QFrame[kelvoryRole=\"banner\"][tone=\"%1\"] QLabel { color: %4; }\n")
                     .arg(QLatin1String(tone), css(withAlpha(colour, 28)), css(withAlpha(colour, 22)),
                          css(colour), css(withAlpha(colour, 30)), css(withAlpha(colour, 120)),
                          css(withAlpha(colour, 18)), css(withAlpha(colour, 110)));
    }
    // A name that begins with another is filled in before it.
    const std::pair<const char*, QColor> colours[] = {
        {"@onPrimaryContainer", s.onPrimaryContainer},
        {"@primaryContainer", s.primaryContainer},
        {"@onSecondaryContainer", s.onSecondaryContainer},
        {"@secondaryContainer", s.secondaryContainer},
        {"@accentOutline", withAlpha(s.primary, 80)},
        {"@mutedOutline", withAlpha(s.onSurfaceVariant, 80)},
        {"@primaryHover", s.primary.lighter(s.brightness == Brightness::dark ? 108 : 115)},
        {"@badgeTint", withAlpha(s.primary, 26)},
        {"@errorHover", s.error.lighter(112)},
        {"@fill", withAlpha(s.surfaceContainerHighest, 128)},
        {"@onSurfaceVariant", s.onSurfaceVariant},
        {"@onSurface", s.onSurface},
        {"@outlineVariant", s.outlineVariant},
        {"@outline", s.outline},
        {"@onPrimary", s.onPrimary},
        {"@primary", s.primary},
        {"@onError", s.onError},
        {"@errorOutline", withAlpha(s.error, 128)},
        {"@errorDivider", withAlpha(s.error, 80)},
        {"@error", s.error},
        {"@disabledText", withAlpha(s.onSurface, 97)},
        {"@disabledFill", withAlpha(s.onSurface, 31)},
        {"@hover", withAlpha(s.primary, 20)},
        {"@accentTint", withAlpha(s.primary, 31)},
        {"@tokenTint", withAlpha(s.primary, 25)},
        {"@highestFill", s.surfaceContainerHighest},
        {"@selected", withAlpha(s.primary, 41)},
        {"@surfaceContainerHigh", s.surfaceContainerHigh},
        {"@scrollHandleHover", withAlpha(s.onSurfaceVariant, 170)},
        {"@scrollHandle", withAlpha(s.onSurfaceVariant, 90)},
        {"@transparent", withAlpha(s.primary, 0)},
        {"@surfaceContainerLow", s.surfaceContainerLow},
        {"@pendingTint", withAlpha(s.primaryContainer, 90)},
        {"@surfaceContainer", s.surfaceContainer},
        {"@cardOutline", withAlpha(s.outlineVariant, 128)},
        {"@inverseSurface", s.inverseSurface},
        {"@onInverseSurface", s.onInverseSurface},
        {"@inversePrimary", s.inversePrimary},
    };
    for (const auto& [name, colour] : colours) {
        sheet.replace(QLatin1String(name), css(colour));
    }
    return sheet;
}

Theme& Theme::instance() {
    static Theme* theme = new Theme; // lives as long as the process, like the application
    return *theme;
}

void Theme::apply(QApplication& app, Brightness brightness) {
    const bool changedBrightness = !m_applied || brightness != m_brightness;
    m_brightness = brightness;
    m_applied = true;
    app.setPalette(paletteFor(scheme()));
    app.setStyleSheet(styleSheetFor(scheme()));
    if (changedBrightness) {
        emit changed();
    }
}

} // namespace kelvory
