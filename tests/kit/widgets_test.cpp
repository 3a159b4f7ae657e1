/*
 * Builds the kit's widgets one at a time, changes the theme, language, clock or input around them,
 * and reads back what they draw or say. Colours are checked on real pixels: a fixture writes
 * one-colour pictures and points the asset root at them, and a helper grabs a widget and reads its
 * middle pixel. Theme, language and asset root live outside the widgets, so a test that depends on
 * one sets it before the grab or text it decides. Inner parts are looked up by object name, so
 * renaming one inside a widget breaks the lookup here.
 */
#include "kit/assets.h"
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/empty_state_placeholder.h"
#include "kit/widgets/hero_header.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/loading_page.h"
#include "kit/widgets/screen_background.h"
#include "kit/widgets/secret_widgets.h"
#include "kit_test_support.h"
#include "l10n/language_catalogue.h"
#include "platform/manual_clock.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {
namespace {

// Pictures of one flat colour each, so a grab shows which one is drawn.
class TestAssets {
public:
    // The folder must exist before the pictures are written, because QImage::save creates no
    // directories. The asset root is switched last, when all four files are in place.
    TestAssets() {
        QDir(m_dir.path()).mkpath(QStringLiteral("assets/images"));
        write(ScreenBackground::picturePath(true), Qt::red);
        write(ScreenBackground::picturePath(false), Qt::blue);
        write(BrandLogo::picturePath(true), Qt::green);
        write(BrandLogo::picturePath(false), Qt::yellow);
        setAssetRoot(m_dir.path());
    }
    // This body runs before m_dir is destroyed and its directory removed. The root is moved to a
    // subfolder that is never created, so a widget built after the fixture finds no picture.
    ~TestAssets() { setAssetRoot(QDir(m_dir.path()).filePath(QStringLiteral("missing"))); }

private:
    // The picture is 40 by 20, twice as wide as high, so a widget of another shape has to scale
    // and crop it. RGB32 has no transparency, so the colour that is drawn does not depend on what
    // lies beneath. QImage::save picks the file format from the path's suffix.
    void write(const char* path, QColor colour) {
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(colour);
        image.save(QDir(m_dir.path()).filePath(QString::fromLatin1(path)));
    }
    QTemporaryDir m_dir;
};

// grab() renders the widget with its children into a pixmap. The middle is taken from the size of
// the image and not of the widget, so it stays the middle on a screen with a device pixel ratio
// above 1.
QColor centreOf(QWidget& w) {
    const QImage image = w.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Covering 300 by 500 with a 40 by 20 picture takes a scale of 25, the larger of 300/40 = 7.5 and
// 500/20 = 25. At 7.5 the picture would be only 150 high and the two corner pixels below would
// miss it. The dark tint leaves 255 - 120 = 135 of pure red.
TEST(ScreenBackground, DrawsThePictureOfTheBrightnessUnderItsTint) {
    TestAssets assets;
    ScreenBackground background(new QWidget);
    background.resize(300, 500); // taller than the picture is wide: it must cover, not letterbox
    background.show();

    test::applyTheme(Brightness::dark);
    EXPECT_EQ(centreOf(background), QColor(135, 0, 0)); // red under black at alpha 120
    const QImage corner = background.grab().toImage();
    EXPECT_EQ(corner.pixelColor(0, 0), QColor(135, 0, 0));
    EXPECT_EQ(corner.pixelColor(299, 499), QColor(135, 0, 0));

    // The same widget is grabbed again, so it has to follow a theme change after it was first
    // drawn. White at alpha 160 lifts red and green from 0 to 160 and leaves the full blue at 255;
    // the tolerance of 1 absorbs rounding in the blend.
    test::applyTheme(Brightness::light);
    const QColor light = centreOf(background); // blue under white at alpha 160
    EXPECT_NEAR(light.red(), 160, 1);
    EXPECT_NEAR(light.green(), 160, 1);
    EXPECT_EQ(light.blue(), 255);
}

// With no picture the surface colour lies under the black tint, which keeps 135/255 of each
// channel: a surface value of 51 would show as 27.
TEST(ScreenBackground, WithoutAPictureShowsOnlyTheTint) {
    setAssetRoot(QStringLiteral("/nonexistent/kelvory-assets"));
    ScreenBackground background;
    background.resize(200, 200);
    test::applyTheme(Brightness::dark);
    const QColor surface = appColorScheme(Brightness::dark).surface;
    const QColor shown = centreOf(background);
    EXPECT_NEAR(shown.red(), surface.red() * 135 / 255, 1);
    EXPECT_NEAR(shown.blue(), surface.blue() * 135 / 255, 1);
}

// The inner block sets the lifetimes: the logo is destroyed first, then the fixture, whose
// destructor moves the asset root away. The second logo therefore looks for its picture where
// there is none.
TEST(BrandLogo, SwapsItsPictureWithTheThemeAndHidesAMissingOne) {
    {
        TestAssets assets;
        test::applyTheme(Brightness::dark);
        BrandLogo logo(72);
        logo.show();
        auto* picture = logo.findChild<QWidget*>(QStringLiteral("brandPicture"));
        ASSERT_TRUE(logo.showsBrandPicture());
        // The constructor's 72 is the size of the logo, not of the picture, which comes out at 60.
        EXPECT_EQ(picture->height(), 60);
        EXPECT_EQ(centreOf(*picture), QColor(Qt::green));
        // The picture pointer fetched under the dark theme is used again here, so the swap has to
        // happen inside the existing child widget and not by replacing it.
        test::applyTheme(Brightness::light);
        EXPECT_EQ(centreOf(*picture), QColor(Qt::yellow));
        EXPECT_EQ(logo.findChild<QLabel*>(QStringLiteral("brandName"))->text(), QStringLiteral("Kelvory"));
    }
    BrandLogo missing(60);
    EXPECT_FALSE(missing.showsBrandPicture());
}

// The last field of HeroPage decides between the two forms. Each half also checks that the other
// form's child is absent, since a header that built both would pass the positive checks alone.
TEST(HeroHeader, ShowsEitherTheLogoOrTheIconCircle) {
    HeroHeader withLogo(
        HeroPage{icons::lock, QStringLiteral("Welcome"), QStringLiteral("<i>Safe</i>"), true});
    auto* logo = withLogo.findChild<BrandLogo*>();
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->logoSize(), 88);
    EXPECT_EQ(withLogo.findChild<QWidget*>(QStringLiteral("heroIcon")), nullptr);

    HeroHeader withIcon(HeroPage{icons::lock, QStringLiteral("Lock"), QStringLiteral("<i>Safe</i>"), false});
    EXPECT_EQ(withIcon.findChild<BrandLogo*>(), nullptr);
    auto* circle = withIcon.findChild<QWidget*>(QStringLiteral("heroIcon"));
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->size(), QSize(96, 96));
    // The subtitle's markup is shown as written.
    auto* subtitle = withIcon.findChild<QLabel*>(QStringLiteral("heroSubtitle"));
    EXPECT_TRUE(subtitle->text().contains(QStringLiteral("&lt;i&gt;Safe&lt;/i&gt;")));
    // The visible text is escaped because the label would otherwise render the tags. The
    // accessible name keeps the raw string, so a screen reader does not read out the entities.
    EXPECT_EQ(subtitle->accessibleName(), QStringLiteral("<i>Safe</i>"));
}

TEST(CenteredFormPanel, BoundsItsColumnAndCentresIt) {
    struct Case {
        int windowWidth;
        int columnWidth;
    };
    // Below the limit the column is the window less 48, so 400 gives 352. At 508 both rules meet,
    // as 508 - 48 = 460, and at 2000 the limit holds and leaves 770 on either side.
    for (const Case c : {Case{400, 400 - 48}, Case{508, 460}, Case{2000, 460}}) {
        SCOPED_TRACE(c.windowWidth);
        auto* form = new QWidget;
        auto* formLayout = new QVBoxLayout(form);
        // The label does not wrap, so its preferred width exceeds every column tested. The width
        // measured then comes from the panel's bounds and not from a short content.
        formLayout->addWidget(
            new QLabel(QStringLiteral("A label long enough to want more room than any column has "
                                      "when it is laid out in a single line of text")));
        CenteredFormPanel panel(form);
        panel.resize(c.windowWidth, 600);
        panel.show();
        // Qt applies layouts through posted events, so geometry is read only after they have been
        // handled.
        test::settle();
        const QWidget* column = panel.column();
        EXPECT_EQ(column->width(), c.columnWidth);
        // mapTo gives the position within the panel at whatever depth the column is nested; its
        // own x() would be relative to its direct parent.
        const int left = column->mapTo(&panel, QPoint(0, 0)).x();
        EXPECT_NEAR(left, (c.windowWidth - c.columnWidth) / 2, 1);
        EXPECT_GE(column->mapTo(&panel, QPoint(0, 0)).y(), 32);
    }
}

// Each tone draws its label and its outline in the colour of the theme shown, also after a switch.
TEST(InfoChip, DrawsInTheColourOfItsToneInTheThemeShown) {
    // The colour is a pointer to a ColorScheme member and not a fixed value, so one row serves
    // both themes: the loop applies it to the scheme of the brightness being shown.
    struct Case {
        ChipTone tone;
        QColor ColorScheme::*colour;
    };
    const Case cases[] = {{ChipTone::muted, &ColorScheme::onSurfaceVariant},
                          {ChipTone::accent, &ColorScheme::primary},
                          {ChipTone::error, &ColorScheme::error}};
    // Starting dark makes the light step, which comes first in the inner loop, a real switch for
    // the chip already on screen. The inner loop ends dark, so the same holds for the next tone.
    test::applyTheme(Brightness::dark);
    for (const Case& c : cases) {
        InfoChip chip(icons::devices, QStringLiteral("Linux & Co"), c.tone);
        chip.show();
        // Qt reads a single & in many texts as a shortcut marker, so the label must come back with
        // it intact.
        EXPECT_EQ(chip.label(), QStringLiteral("Linux & Co"));
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            test::applyTheme(b);
            test::settle();
            SCOPED_TRACE(testing::Message()
                         << static_cast<int>(c.tone) << (b == Brightness::dark ? " dark" : " light"));
            const QColor expected = appColorScheme(b).*c.colour;
            EXPECT_EQ(chip.chipColor(), expected);
            auto* label = chip.findChild<QLabel*>(QStringLiteral("infoChipLabel"));
            EXPECT_EQ(label->palette().color(label->foregroundRole()).rgb(), expected.rgb());
            // The outline's top edge, away from the rounded corners: the colour at alpha 80 over
            // the window colour.
            const QImage image = chip.grab().toImage();
            const QColor edge = image.pixelColor(image.width() / 2, 0);
            const QColor surface = appColorScheme(b).surface;
            // Alpha 80 mixes 80 parts of the tone with 175 parts of the surface: a channel of 255
            // over 0 gives 80. The tolerance of 2 allows for rounding in the painting.
            EXPECT_NEAR(edge.red(), (expected.red() * 80 + surface.red() * 175) / 255, 2);
            EXPECT_NEAR(edge.blue(), (expected.blue() * 80 + surface.blue() * 175) / 255, 2);
        }
    }
}

TEST(EmptyStatePlaceholder, ShowsItsTextsInTheAppLanguageAndAdds) {
    test::AppLanguage language;
    int added = 0;
    EmptyStatePlaceholder placeholder([&] { ++added; });
    placeholder.show();
    auto* title = placeholder.findChild<QLabel*>(QStringLiteral("emptyStateTitle"));
    auto* add = placeholder.findChild<QPushButton*>(QStringLiteral("emptyStateAdd"));
    EXPECT_EQ(title->text(), QStringLiteral("No profiles configured"));
    EXPECT_EQ(add->text(), QStringLiteral("New profile"));
    EXPECT_EQ(add->accessibleName(), QStringLiteral("New profile"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(added, 1);

    // The title and button found before the switch are read again after it, so the placeholder has
    // to change their texts in place. The last check makes sure that the German table really
    // differs from the English text.
    language.set("de");
    const AppLocalizationsDe de;
    EXPECT_EQ(title->text(), de.noProfilesConfigured());
    EXPECT_EQ(add->text(), de.newProfile());
    EXPECT_NE(add->text(), QStringLiteral("New profile"));
}

TEST(ToolkitTexts, QtsStandardButtonsSpeakTheAppLanguageAndEnglishAgainAfterwards) {
    // A new box is built on each call, so its button takes its text from the translation in force
    // at that moment.
    const auto cancelText = [] {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        return box.button(QDialogButtonBox::Cancel)->text();
    };
    {
        test::AppLanguage language;
        // Portuguese takes Qt's Brazilian table, the only one Qt ships.
        const struct {
            const char* code;
            const char* cancel;
        } cases[] = {
            {"de", "Abbrechen"}, {"pt", "Cancelar"}, {"fr", "Annuler"}, {"en", "Cancel"}, {"it", "Annulla"}};
        // English stands in the middle of the list, so the test covers going back to it from a
        // translation and leaving it again. The fixture's end, at the close of the block, must
        // also bring English back.
        for (const auto& c : cases) {
            language.set(c.code);
            EXPECT_EQ(cancelText(), QString::fromUtf8(c.cancel)) << c.code;
        }
    }
    EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
}

TEST(PasswordField, StaysMaskedUntilRevealedAndNamesItsToggle) {
    test::AppLanguage language;
    PasswordField field;
    field.setObjectName(QStringLiteral("masterPassword"));
    field.show();
    QTest::keyClicks(&field, QStringLiteral("s3cret"));
    EXPECT_EQ(field.text(), QStringLiteral("s3cret"));
    // text() returns what was typed while displayText() returns what is painted, so the two differ
    // only while the field is masked.
    EXPECT_NE(field.displayText(), QStringLiteral("s3cret"));
    auto* toggle = field.findChild<QToolButton*>(QStringLiteral("revealPasswordButton"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Show"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(field.isRevealed());
    EXPECT_EQ(field.displayText(), QStringLiteral("s3cret"));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Hide"));

    // Switching while the password is revealed checks that the toggle's name follows both the
    // language and the current state. Triggering the action instead of clicking must then change
    // the same state and name.
    language.set("de");
    EXPECT_EQ(toggle->accessibleName(), AppLocalizationsDe().hide());
    field.revealAction()->trigger();
    EXPECT_FALSE(field.isRevealed());
    EXPECT_EQ(toggle->accessibleName(), AppLocalizationsDe().show());
}

TEST(CopyButton, CopiesAndShowsItsBadgeForTwoSeconds) {
    test::AppLanguage language;
    ManualClock clock;
    int copies = 0;
    CopyButton copy(
        clock, [&] { ++copies; }, nullptr, [](const AppLocalizations& l) { return l.trayCopyPassword(); });
    copy.show();
    EXPECT_EQ(copy.button()->accessibleName(), QStringLiteral("Copy password"));
    EXPECT_FALSE(copy.badgeShown());

    QTest::mouseClick(copy.button(), Qt::LeftButton);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copy.badgeText(), QStringLiteral("Copied to clipboard"));
    // The first click is at 0 and would end the badge at 2000; the second, at 1500, moves the end
    // to 3500. The clock then stands at 3499 with the badge still up, and one more millisecond
    // takes it down. Time moves only through advance(), so nothing here waits.
    clock.advance(1500);
    QTest::mouseClick(copy.button(), Qt::LeftButton); // restarts the two seconds
    clock.advance(1999);
    EXPECT_TRUE(copy.badgeShown());
    clock.advance(1);
    EXPECT_FALSE(copy.badgeShown());
    EXPECT_EQ(copies, 2);

    // The name was passed in as a function of the catalogue and not as a string, which lets the
    // button ask for it again in the new language.
    language.set("de");
    EXPECT_EQ(copy.button()->accessibleName(), AppLocalizationsDe().trayCopyPassword());
}

TEST(LoadingPage, CentresItsProgressRing) {
    LoadingPage page;
    page.resize(400, 300);
    page.show();
    test::settle();
    auto* ring = page.findChild<QWidget*>(QStringLiteral("progressRing"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    // geometry() is relative to the ring's parent. QRect::center() rounds to whole pixels, hence
    // the tolerance of 1 around the middle of 400 by 300.
    EXPECT_NEAR(ring->geometry().center().x(), 200, 1);
    EXPECT_NEAR(ring->geometry().center().y(), 150, 1);
}

} // namespace
} // namespace kelvory
