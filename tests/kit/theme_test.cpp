/*
 * Checks the theme from its arithmetic up to the running application. Tonal palettes made from the
 * seed colour come first, then the light and dark schemes built on such tones, then the choice
 * between the two. Those tests only compare returned values. The last two go through
 * test::applyTheme and read back the application's palette, its style sheet and the change signal
 * of the one shared Theme, so they set the theme they start from themselves.
 */
#include "kit/color_scheme.h"
#include "kit/theme.h"
#include "kit_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>

namespace kelvory {
namespace {

TEST(TonalPalette, EveryToneIsItsLightness) {
    // Tone is CIE L*; the seed's own hue and chroma must not push a tone off, even where the
    // chroma has to be reduced to fit sRGB (the high and low tones of a saturated violet).
    const TonalPalette seed = TonalPalette::fromColor(QColor::fromRgb(kSeedColor));
    // The same hue with a weak chroma, so that the tones are checked for a strong and a faint
    // colour alike.
    const TonalPalette muted(seed.hue(), 8.0);
    for (const double tone : {4.0, 10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 80.0, 90.0, 95.0, 98.0}) {
        SCOPED_TRACE(tone);
        // A round trip: the palette makes a colour for the tone and toneOf measures it. Asked for
        // 40, anything from 39.4 to 40.6 passes.
        EXPECT_NEAR(toneOf(seed.tone(tone)), tone, 0.6);
        EXPECT_NEAR(toneOf(muted.tone(tone)), tone, 0.6);
    }
    // At the two ends of the scale no chroma is possible, so the result has to be exact black and
    // white.
    EXPECT_EQ(seed.tone(0), QColor(0, 0, 0));
    EXPECT_EQ(seed.tone(100), QColor(255, 255, 255));
}

TEST(TonalPalette, KeepsTheSeedsHue) {
    const QColor seed = QColor::fromRgb(kSeedColor);
    const TonalPalette palette = TonalPalette::fromColor(seed);
    // The seed read back at its own tone is the seed.
    const QColor again = palette.tone(toneOf(seed));
    EXPECT_NEAR(again.red(), seed.red(), 2);
    EXPECT_NEAR(again.green(), seed.green(), 2);
    EXPECT_NEAR(again.blue(), seed.blue(), 2);
    // A violet-blue: more blue than red, more red than green.
    const QColor primary = appColorScheme(Brightness::light).primary;
    EXPECT_GT(primary.blue(), primary.red());
    EXPECT_GT(primary.red(), primary.green());
}

TEST(ColorScheme, RolesHaveTheirTonesAndReadableContrast) {
    // Member pointers let one table of pairs be run against both schemes; the minimum is the
    // contrast ratio the pair has to reach in each.
    struct Pair {
        const char* name;
        QColor ColorScheme::*fg;
        QColor ColorScheme::*bg;
        double minimum;
    };
    const Pair pairs[] = {
        {"onPrimary/primary", &ColorScheme::onPrimary, &ColorScheme::primary, 4.5},
        {"onPrimaryContainer/primaryContainer", &ColorScheme::onPrimaryContainer,
         &ColorScheme::primaryContainer, 7.0},
        {"onSurface/surface", &ColorScheme::onSurface, &ColorScheme::surface, 7.0},
        {"onSurfaceVariant/surfaceContainerHighest", &ColorScheme::onSurfaceVariant,
         &ColorScheme::surfaceContainerHighest, 4.5},
        {"onError/error", &ColorScheme::onError, &ColorScheme::error, 4.5},
        {"primary/surface", &ColorScheme::primary, &ColorScheme::surface, 4.5},
        {"error/surfaceContainer", &ColorScheme::error, &ColorScheme::surfaceContainer, 4.5},
        {"onInverseSurface/inverseSurface", &ColorScheme::onInverseSurface, &ColorScheme::inverseSurface,
         7.0},
    };
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        const ColorScheme& s = appColorScheme(b);
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(p.name) + (b == Brightness::dark ? " dark" : " light"));
            EXPECT_GE(contrastRatio(s.*p.fg, s.*p.bg), p.minimum);
        }
    }
    // Primary is dark on a light surface and light on a dark one: tone 40 against 98, and 80
    // against 6.
    EXPECT_NEAR(toneOf(appColorScheme(Brightness::light).primary), 40, 0.6);
    EXPECT_NEAR(toneOf(appColorScheme(Brightness::dark).primary), 80, 0.6);
    EXPECT_NEAR(toneOf(appColorScheme(Brightness::light).surface), 98, 0.6);
    EXPECT_NEAR(toneOf(appColorScheme(Brightness::dark).surface), 6, 0.6);
    // Surface containers climb in tone in the dark theme and fall in the light one.
    const ColorScheme& d = appColorScheme(Brightness::dark);
    EXPECT_LT(toneOf(d.surfaceContainerLow), toneOf(d.surfaceContainer));
    EXPECT_LT(toneOf(d.surfaceContainer), toneOf(d.surfaceContainerHighest));
}

TEST(ThemeMode, ChoosesTheBrightness) {
    // A fixed mode wins over what the system reports. Only the system mode uses the second
    // argument, and it falls back to light when there is none.
    EXPECT_EQ(brightnessFor(ThemeMode::light, Brightness::dark), Brightness::light);
    EXPECT_EQ(brightnessFor(ThemeMode::dark, Brightness::light), Brightness::dark);
    EXPECT_EQ(brightnessFor(ThemeMode::system, Brightness::dark), Brightness::dark);
    EXPECT_EQ(brightnessFor(ThemeMode::system, std::nullopt), Brightness::light);
}

TEST(Theme, AppliesPaletteAndACompleteStyleSheet) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        test::applyTheme(b);
        const ColorScheme& s = appColorScheme(b);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), s.surface);
        EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), s.primary);
        const QString sheet = qApp->styleSheet();
        // Every colour placeholder was filled in.
        EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral("@[a-zA-Z]")))) << sheet.toStdString();
        // The name is in the form #rrggbb, so the sheet has to spell its colours that way too.
        EXPECT_TRUE(sheet.contains(s.primary.name()));
    }
}

TEST(Theme, SignalsOnlyARealChange) {
    test::applyTheme(Brightness::dark);
    int changes = 0;
    // Connected after dark is applied, so a change from whatever theme was there before is not
    // counted.
    auto connection = QObject::connect(&Theme::instance(), &Theme::changed, [&] { ++changes; });
    test::applyTheme(Brightness::dark);
    EXPECT_EQ(changes, 0);
    test::applyTheme(Brightness::light);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Theme::instance().brightness(), Brightness::light);
    // The lambda holds a reference to a local variable and the Theme outlives this test, so a
    // later switch would write to a dead variable if the connection stayed.
    QObject::disconnect(connection);
}

} // namespace
} // namespace kelvory
