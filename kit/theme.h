// `paletteFor` and `styleSheetFor`, the one place of the theme's colours on controls (fields,
// buttons, cards, dividers and any shaped `QFrame` line, radio buttons, thin scroll bars without
// arrows, dialog buttons without the style's icons); `fixedPitchFont`: the face for codes, keys and
// generated values, the system's fixed font only when its digits and letters measure even
// (`hasEvenAdvances`), else an installed face that does.
#pragma once

#include "kit/color_scheme.h"

#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

class QApplication;

namespace kelvory {

// The stored theme setting: follow the system, or always light or dark.
enum class ThemeMode : std::uint8_t { system, light, dark };

// The brightness a mode shows. Qt 6.4 cannot read the system's colour scheme, so "system"
// follows what the caller could find out (the platform palette), else light.
Brightness brightnessFor(ThemeMode mode, std::optional<Brightness> systemBrightness);

// The application palette of a scheme (disabled texts at 38 % of on-surface).
QPalette paletteFor(const ColorScheme& scheme);
// The one style sheet of the app: filled text fields, the button kinds, cards and chips, dividers,
// radio buttons, thin scroll bars without arrows, dialog buttons without icons. Widgets choose their kind
// with the dynamic property "kelvoryRole" (see kit_roles.h).
QString styleSheetFor(const ColorScheme& scheme);

// The theme the app shows now. Exactly one exists per process; screens read colours from it and
// repaint on its changed() signal (or on QEvent::PaletteChange, which Qt sends to every widget).
class Theme : public QObject {
    Q_OBJECT
public:
    static Theme& instance();

    Brightness brightness() const { return m_brightness; }
    const ColorScheme& scheme() const { return appColorScheme(m_brightness); }

    // Sets palette and style sheet of the application; emits changed() when the brightness
    // differs from the one shown.
    void apply(QApplication& app, Brightness brightness);

signals:
    void changed();

private:
    Theme() = default;
    Brightness m_brightness = Brightness::dark;
    bool m_applied = false;
};

inline const ColorScheme& currentScheme() {
    return Theme::instance().scheme();
}

// A colour with the given alpha (0 … 255).
QColor withAlpha(QColor color, int alpha);

} // namespace kelvory
