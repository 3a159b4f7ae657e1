// `TonalPalette` and `colorSchemeFromSeed`: Material 3 "tonal spot" roles from the seed 0xFF6C63FF,
// computed once per brightness (`appColorScheme`). Tone is CIE L* exactly as in HCT; hue and chroma
// are CIE LCh(ab)'s instead of CAM16's (an approximation: contrast between roles depends on tone
// only, so it is kept; hues may sit a few degrees off Material's generator); out-of-gamut chroma is
// reduced by bisection. `Theme` (one per process) applies `paletteFor` and the one style sheet
// `styleSheetFor` (widgets pick a look with the dynamic property `kelvoryRole`, `kit_roles.h`) and
// emits `changed()`; `ThemeMode` and `brightnessFor` (system follows what the caller can read, else
// light).
#pragma once

#include <QColor>

#include <cstdint>

namespace kelvory {

enum class Brightness : std::uint8_t { light, dark };

// The app's seed colour (opaque; red 108, green 99, blue 255).
inline constexpr QRgb kSeedColor = 0xFF6C63FF;

// One tonal palette: a hue and a chroma, any tone (0 black … 100 white) on demand.
//
// Tones follow Material 3's HCT definition exactly (tone = CIE L*), but hue and chroma are
// CIE LCh(ab)'s, not CAM16's: a faithful approximation that keeps every contrast ratio of the
// tonal roles (those depend on tone alone) while hues may sit a few degrees off Material's own
// generator. Where a hue and chroma cannot be shown at a tone, the chroma is reduced until the
// colour fits sRGB.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}
    static TonalPalette fromColor(QColor color);

    QColor tone(double tone) const;
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

// CIE L* of a colour (its tone).
double toneOf(QColor color);
// WCAG contrast ratio of two colours (1 … 21).
double contrastRatio(QColor a, QColor b);

// The Material 3 colour roles of one brightness.
struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;
};

// The "tonal spot" scheme of a seed: primary at the seed's hue with chroma 36, secondary 16,
// tertiary 60 degrees on with 24, neutrals 6 and 8, the error palette at hue 25 with 84.
ColorScheme colorSchemeFromSeed(QRgb seed, Brightness brightness);

// Both schemes of the app's seed, computed once.
const ColorScheme& appColorScheme(Brightness brightness);

} // namespace kelvory
