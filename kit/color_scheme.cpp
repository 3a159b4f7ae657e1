/*
 * Converts colours between sRGB and CIE Lab and builds the theme's colour roles on top of that. A
 * seed goes through linear light and XYZ to Lab, of which the scheme keeps just the hue; fixed
 * chromas then form the palettes, and tone() takes the way back to sRGB for a role. Linear
 * channels and XYZ run from 0 to about 100 here, not 0 to 1, so the helpers have to agree on that
 * scale. The two finished schemes are static and shared.
 */
#include "kit/color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvory {

namespace {

constexpr double kPi = 3.14159265358979323846;
// D65 white point of sRGB.
constexpr double kWhiteX = 95.047;
constexpr double kWhiteY = 100.0;
constexpr double kWhiteZ = 108.883;

// Maps a channel of 0 to 255 to linear light of 0 to 100. Channel 10 (0.039) still takes the
// straight part, 11 (0.043) the power curve.
double linearised(double channel) {
    const double c = channel / 255.0;
    return 100.0 * (c <= 0.040449936 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// The inverse of linearised. A negative input takes the straight branch, so pow does not get a
// negative base.
double delinearised(double linear) {
    const double c = linear / 100.0;
    const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

// The branches meet at t = e, where both give 6/29, so very dark colours pass without a jump.
double labF(double t) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

// Cubing undoes the cube root, so the result can be tested against the same limit as in labF.
double labInvF(double ft) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116.0 * ft - 16.0) / k;
}

struct Lab {
    double l, a, b;
};

// Each matrix row adds up to its white coordinate over 100, so white gives L 100 and greys get a
// and b close to 0. Alpha is ignored.
Lab labOf(QColor color) {
    const double r = linearised(color.red());
    const double g = linearised(color.green());
    const double b = linearised(color.blue());
    const double x = 0.41233895 * r + 0.35762064 * g + 0.18051042 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.01932141 * r + 0.11916382 * g + 0.95034478 * b;
    const double fx = labF(x / kWhiteX);
    const double fy = labF(y / kWhiteY);
    const double fz = labF(z / kWhiteZ);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The linear sRGB channels (0 … 100) of a Lab colour; outside that range when out of gamut.
std::array<double, 3> linearRgbOf(const Lab& lab) {
    // Solves labOf's last step backwards: l gives fy first, because fx and fz are offsets from it.
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = fy + lab.a / 500.0;
    const double fz = fy - lab.b / 200.0;
    const double x = labInvF(fx) * kWhiteX;
    const double y = labInvF(fy) * kWhiteY;
    const double z = labInvF(fz) * kWhiteZ;
    return {3.2413774792388685 * x - 1.5376652402851851 * y - 0.49885366846268053 * z,
            -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z,
            0.05562093689691305 * x - 0.20395524564742123 * y + 1.0571799111220335 * z};
}

// The slack absorbs rounding in the matrices, which can push a colour at the edge slightly past 0
// or 100; colorOf clamps what is left.
bool inGamut(const std::array<double, 3>& rgb) {
    constexpr double slack = 0.01;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

QColor colorOf(const std::array<double, 3>& rgb) {
    auto channel = [](double linear) {
        return std::clamp(static_cast<int>(std::lround(delinearised(std::clamp(linear, 0.0, 100.0)))), 0,
                          255);
    };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

Lab labFromLch(double l, double chroma, double hue) {
    const double radians = hue * kPi / 180.0;
    return {l, chroma * std::cos(radians), chroma * std::sin(radians)};
}

double relativeLuminance(QColor c) {
    // The weights are those of Y in labOf; dividing by 100 gives the 0 to 1 range that the 0.05 in
    // contrastRatio is meant for.
    return (0.2126 * linearised(c.red()) + 0.7152 * linearised(c.green()) + 0.0722 * linearised(c.blue())) /
           100.0;
}

} // namespace

TonalPalette TonalPalette::fromColor(QColor color) {
    const Lab lab = labOf(color);
    double hue = std::atan2(lab.b, lab.a) * 180.0 / kPi;
    // atan2 gives -180 to 180 degrees; -90 becomes 270, so hues stay in one turn.
    if (hue < 0) {
        hue += 360.0;
    }
    return {hue, std::hypot(lab.a, lab.b)};
}

QColor TonalPalette::tone(double tone) const {
    // Tones 0 and 100 leave room for black and white alone, so hue and chroma do not matter and no
    // search is needed.
    if (tone <= 0.0) {
        return QColor(0, 0, 0);
    }
    if (tone >= 100.0) {
        return QColor(255, 255, 255);
    }
    const auto full = linearRgbOf(labFromLch(tone, m_chroma, m_hue));
    if (inGamut(full)) {
        return colorOf(full);
    }
    // The most chroma at this hue and tone that sRGB can show.
    double low = 0.0;
    double high = m_chroma;
    // Throughout, low is a chroma that fits (0 is a grey) and high one that does not. Thirty
    // halvings shrink a range of 84 to less than a millionth.
    for (int i = 0; i < 30; ++i) {
        const double mid = (low + high) / 2.0;
        if (inGamut(linearRgbOf(labFromLch(tone, mid, m_hue)))) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return colorOf(linearRgbOf(labFromLch(tone, low, m_hue)));
}

double toneOf(QColor color) {
    return labOf(color).l;
}

double contrastRatio(QColor a, QColor b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ColorScheme colorSchemeFromSeed(QRgb seed, Brightness brightness) {
    // The seed's own chroma and tone are dropped: two seeds of the same hue give the same scheme.
    const double hue = TonalPalette::fromColor(QColor::fromRgb(seed)).hue();
    const TonalPalette primary(hue, 36.0);
    const TonalPalette secondary(hue, 16.0);
    // Wraps past a full turn: hue 310 gives 10.
    const TonalPalette tertiary(std::fmod(hue + 60.0, 360.0), 24.0);
    const TonalPalette neutral(hue, 6.0);
    const TonalPalette neutralVariant(hue, 8.0);
    const TonalPalette error(25.0, 84.0);

    const bool dark = brightness == Brightness::dark;
    // Light tone, dark tone.
    auto t = [dark](double light, double darkTone) { return dark ? darkTone : light; };
    ColorScheme s;
    s.brightness = brightness;
    // A role and its "on" role are a pair, and their tones set the contrast of text on it: 40 with
    // 100 gives about 6.5 to 1 in light, 80 with 20 about 7.7 to 1 in dark. Change them together.
    s.primary = primary.tone(t(40, 80));
    s.onPrimary = primary.tone(t(100, 20));
    s.primaryContainer = primary.tone(t(90, 30));
    s.onPrimaryContainer = primary.tone(t(10, 90));
    s.secondary = secondary.tone(t(40, 80));
    s.onSecondary = secondary.tone(t(100, 20));
    s.secondaryContainer = secondary.tone(t(90, 30));
    s.onSecondaryContainer = secondary.tone(t(10, 90));
    s.tertiary = tertiary.tone(t(40, 80));
    s.onTertiary = tertiary.tone(t(100, 20));
    s.tertiaryContainer = tertiary.tone(t(90, 30));
    s.onTertiaryContainer = tertiary.tone(t(10, 90));
    s.error = error.tone(t(40, 80));
    s.onError = error.tone(t(100, 20));
    s.errorContainer = error.tone(t(90, 30));
    s.onErrorContainer = error.tone(t(10, 90));
    s.surface = neutral.tone(t(98, 6));
    s.onSurface = neutral.tone(t(10, 90));
    s.onSurfaceVariant = neutralVariant.tone(t(30, 80));
    s.surfaceDim = neutral.tone(t(87, 6));
    s.surfaceBright = neutral.tone(t(98, 24));
    // From lowest to highest the containers darken in light (100 to 90) and lighten in dark (4 to
    // 22).
    s.surfaceContainerLowest = neutral.tone(t(100, 4));
    s.surfaceContainerLow = neutral.tone(t(96, 10));
    s.surfaceContainer = neutral.tone(t(94, 12));
    s.surfaceContainerHigh = neutral.tone(t(92, 17));
    s.surfaceContainerHighest = neutral.tone(t(90, 22));
    s.outline = neutralVariant.tone(t(50, 60));
    s.outlineVariant = neutralVariant.tone(t(80, 30));
    s.inverseSurface = neutral.tone(t(20, 90));
    s.onInverseSurface = neutral.tone(t(95, 20));
    s.inversePrimary = primary.tone(t(80, 40));
    s.shadow = QColor(0, 0, 0);
    s.scrim = QColor(0, 0, 0);
    return s;
}

const ColorScheme& appColorScheme(Brightness brightness) {
    // The first call builds both schemes, whichever is asked for; the returned reference stays
    // valid until the program ends.
    static const ColorScheme light = colorSchemeFromSeed(kSeedColor, Brightness::light);
    static const ColorScheme dark = colorSchemeFromSeed(kSeedColor, Brightness::dark);
    return brightness == Brightness::dark ? dark : light;
}

} // namespace kelvory
