// Widgets take their theme colours from the app's one style sheet and themed icons, so a theme
// switch reaches them without handlers of their own.
#include "kit/color_scheme.h"
#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/page_widgets.h"
#include "kit_test_support.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace kelvory {
namespace {

// Draws at a scale of 1 and converts to one format, because QImage's == also compares the format:
// equal pictures stored differently would count as different.
QImage pixels(const QIcon& icon, int size, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(size, size), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

class ThemePath : public ::testing::Test {
protected:
    // The theme outlives the test, so each one leaves dark behind. There is no matching SetUp: a
    // test that depends on the starting theme applies it itself.
    void TearDown() override { test::applyTheme(Brightness::dark); }
};

// Each switch, both ways, draws what a glyph icon made in that theme draws: in both modes and
// where the size asked differs from the glyph's.
TEST_F(ThemePath, ThemedIconDrawsAsTheGlyphIconOfTheThemeShown) {
    // Made once, before any switch, and given a member pointer instead of a colour. The icon can
    // therefore look its colour up in whichever scheme is shown, while the plain icon below is
    // made anew in each round with a fixed colour.
    const QIcon themed = themedIcon(icons::lock, &ColorScheme::primary, 24);
    EXPECT_FALSE(themed.isNull());
    // Light comes round a second time so that the switch is tested in both directions; an icon
    // that held on to its first or its dark pixmap would fail in a later round.
    for (const Brightness b : {Brightness::light, Brightness::dark, Brightness::light}) {
        test::applyTheme(b);
        const QIcon plain = glyphIcon(icons::lock, appColorScheme(b).primary, 24);
        for (const int size : {24, 20}) {
            for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
                SCOPED_TRACE(testing::Message() << (b == Brightness::dark ? "dark " : "light ") << size << " "
                                                << (mode == QIcon::Disabled ? "disabled" : "normal"));
                // A failed comparison of images reports only false, so the trace above is what
                // names the theme, size and mode.
                EXPECT_TRUE(pixels(themed, size, mode) == pixels(plain, size, mode));
            }
        }
    }
    // A copy shares the colour role and follows as well.
    const QIcon copy = themed;
    // The loop ended in light and the copy was taken there, so this is a real switch for the copy
    // to follow.
    test::applyTheme(Brightness::dark);
    EXPECT_TRUE(pixels(copy, 24) ==
                pixels(glyphIcon(icons::lock, appColorScheme(Brightness::dark).primary, 24), 24));
}

// Icons of one glyph, colour and size, themed or plain, made apart, draw from the same pixmaps
// at every scale and in both modes; another colour or size has pixmaps of its own.
TEST_F(ThemePath, IconsOfOneGlyphColourAndSizeShareTheirPixmaps) {
    // The themed icons take primary from the theme shown, and the plain one is given dark's
    // primary outright. Their colours, and so their pixmaps, can only agree while dark is applied.
    test::applyTheme(Brightness::dark);
    const QColor primary = appColorScheme(Brightness::dark).primary;
    const QIcon first = themedIcon(icons::visibility, &ColorScheme::primary, 24);
    const QIcon second = themedIcon(icons::visibility, &ColorScheme::primary, 24);
    const QIcon plain = glyphIcon(icons::visibility, primary, 24);
    for (const qreal scale : {1.0, 2.0}) {
        for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
            SCOPED_TRACE(testing::Message() << scale << (mode == QIcon::Disabled ? " disabled" : " normal"));
            const QPixmap a = first.pixmap(QSize(24, 24), scale, mode);
            // A cache key identifies a pixmap's data, not its look. Two pixmaps drawn separately
            // have different keys even when their pixels are equal, so equal keys prove that the
            // drawing was shared.
            EXPECT_EQ(a.cacheKey(), second.pixmap(QSize(24, 24), scale, mode).cacheKey());
            EXPECT_EQ(a.cacheKey(), plain.pixmap(QSize(24, 24), scale, mode).cacheKey());
        }
    }
    // The two checks below each change one thing against this key: first the colour, with glyph
    // and size kept, then the size, with glyph and colour kept.
    const qint64 shared = first.pixmap(QSize(24, 24)).cacheKey();
    EXPECT_NE(shared, glyphIcon(icons::visibility, appColorScheme(Brightness::dark).error, 24)
                          .pixmap(QSize(24, 24))
                          .cacheKey());
    EXPECT_NE(shared, glyphIcon(icons::visibility, primary, 20).pixmap(QSize(20, 20)).cacheKey());
}
// The roles that colour text reach labels and buttons made before the switch.
TEST_F(ThemePath, RolesRecolourWidgetsMadeInTheOtherTheme) {
    // Everything is made in light and the loop below begins with dark, so its first round is
    // already a switch that the finished widgets have to follow.
    test::applyTheme(Brightness::light);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // Holds a pointer to the scheme's member, not a colour, so one table gives the expected value
    // for both themes: it is applied to the scheme of the round in progress.
    struct Case {
        QWidget* widget;
        QColor ColorScheme::*color;
    };
    // The role is set before the widget is first shown. Qt matches a style sheet's property
    // selectors when it polishes a widget, so a property set later would need the widget polished
    // again to take effect.
    const auto label = [&](const char* role) {
        auto* l = new QLabel(QStringLiteral("text"), &host);
        l->setProperty(roles::kProperty, QString::fromLatin1(role));
        column->addWidget(l);
        return l;
    };
    auto* signOut = new QPushButton(QStringLiteral("button"), &host);
    signOut->setProperty(roles::kProperty, QString::fromLatin1(roles::kMutedTextButton));
    column->addWidget(signOut);
    auto* reset = new QPushButton(QStringLiteral("button"), &host);
    reset->setProperty(roles::kProperty, QString::fromLatin1(roles::kDestructiveOutlinedButton));
    column->addWidget(reset);
    const Case cases[] = {
        {label(roles::kMuted), &ColorScheme::onSurfaceVariant},
        {label(roles::kAccent), &ColorScheme::primary},
        {label(roles::kError), &ColorScheme::error},
        {label(roles::kAccentTag), &ColorScheme::primary},
        {label(roles::kTokenBox), &ColorScheme::onSurface},
        {label(roles::kAccentTokenBox), &ColorScheme::onSurface},
        {makeIconLabel(icons::lock, 24, &host, roles::kAccent), &ColorScheme::primary},
        {label(roles::kOptionIcon), &ColorScheme::onPrimaryContainer},
        {label(roles::kOptionChevron), &ColorScheme::onSurfaceVariant},
        {label(roles::kCodeText), &ColorScheme::onSurface},
        {signOut, &ColorScheme::onSurfaceVariant},
        {reset, &ColorScheme::error},
    };
    // Showing the host polishes its children, which is when the style sheet's colours get into
    // their palettes; the checks below read those palettes and no pixels.
    host.show();
    test::settle();
    for (const Brightness b : {Brightness::dark, Brightness::light}) {
        test::applyTheme(b);
        test::settle();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.widget->property(roles::kProperty).toString().toStdString() +
                         (b == Brightness::dark ? " dark" : " light"));
            // A label draws its text with another palette role than a button does, so the widget
            // is asked for its own and one expression serves every case. Taking rgb() on both
            // sides leaves alpha out of the comparison.
            EXPECT_EQ(c.widget->palette().color(c.widget->foregroundRole()).rgb(),
                      (appColorScheme(b).*c.color).rgb());
        }
    }
}

// The roles whose colour carries a state: a disabled option card's glyphs go grey, a code running
// out turns to the error colour; both follow a switch made after the change.
TEST_F(ThemePath, StateRolesFollowTheirStateAndTheTheme) {
    test::applyTheme(Brightness::light);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* icon = new QLabel(QStringLiteral("x"), &host);
    icon->setProperty(roles::kProperty, QString::fromLatin1(roles::kOptionIcon));
    column->addWidget(icon);
    auto* chevron = new QLabel(QStringLiteral("x"), &host);
    chevron->setProperty(roles::kProperty, QString::fromLatin1(roles::kOptionChevron));
    column->addWidget(chevron);
    auto* code = new QLabel(QStringLiteral("123 456"), &host);
    code->setProperty(roles::kProperty, QString::fromLatin1(roles::kCodeText));
    // The tone is a second property beside the role, and the sheet can match on both together.
    // Like the role it is set before the first show, so no new polish is needed.
    code->setProperty("tone", QStringLiteral("error"));
    column->addWidget(code);
    host.show();
    // Disabled after the host is shown and before the first switch, so the grey has to come from
    // the change of state and then survive two changes of theme.
    icon->setEnabled(false);
    chevron->setEnabled(false);
    test::settle();
    // Names the disabled group outright because both glyph labels are disabled. The code label
    // stays enabled and is read through its current group instead.
    const auto shown = [](QLabel* l) { return l->palette().color(QPalette::Disabled, QPalette::WindowText); };
    for (const Brightness b : {Brightness::dark, Brightness::light}) {
        test::applyTheme(b);
        test::settle();
        const ColorScheme& s = appColorScheme(b);
        // Compared as whole colours, so the alpha of 97 has to match as well as the channels; the
        // code's colour below is compared without alpha.
        EXPECT_EQ(shown(icon), withAlpha(s.onSurface, 97));
        EXPECT_EQ(shown(chevron), withAlpha(s.onSurface, 97));
        EXPECT_EQ(code->palette().color(code->foregroundRole()).rgb(), s.error.rgb());
    }
}

// A tone reaches the status chip (text, tint and outline), the tinted notice, the toned text and
// the health screens' tiles, chips and cards made before a switch, each on its own strength of
// tint, and a tone set later shows at once; the fixed tones stay as they are.
TEST_F(ThemePath, TonesColourChipsNoticesAndTextsInTheThemeShown) {
    test::applyTheme(Brightness::light);
    // The colour is a function here because not every tone comes from the scheme. The first five
    // entries of the table read the scheme they are given, while the other thirteen ignore it and
    // return a constant, so they expect the same colour in both themes.
    struct Case {
        const char* tone;
        std::function<QColor(const ColorScheme&)> colour;
    };
    const Case cases[] = {
        {roles::kTonePrimary, [](const ColorScheme& s) { return s.primary; }},
        {roles::kToneMuted, [](const ColorScheme& s) { return s.onSurfaceVariant; }},
        {roles::kToneError, [](const ColorScheme& s) { return s.error; }},
        {roles::kToneTertiary, [](const ColorScheme& s) { return s.tertiary; }},
        {roles::kToneOutline, [](const ColorScheme& s) { return s.outline; }},
        {roles::kToneGreen, [](const ColorScheme&) { return QColor(0x4C, 0xAF, 0x50); }},
        {roles::kToneBlue, [](const ColorScheme&) { return QColor(0x21, 0x96, 0xF3); }},
        {roles::kToneOrange, [](const ColorScheme&) { return QColor(0xFF, 0x98, 0x00); }},
        {roles::kToneBlueGrey, [](const ColorScheme&) { return QColor(0x60, 0x7D, 0x8B); }},
        {roles::kToneTeal, [](const ColorScheme&) { return QColor(0x00, 0x96, 0x88); }},
        {roles::kToneRed, [](const ColorScheme&) { return QColor(0xF4, 0x43, 0x36); }},
        {roles::kToneAmber, [](const ColorScheme&) { return QColor(0xFF, 0xC1, 0x07); }},
        {roles::kToneDeepOrange, [](const ColorScheme&) { return QColor(0xFF, 0x57, 0x22); }},
        {roles::kTonePurple, [](const ColorScheme&) { return QColor(0x9C, 0x27, 0xB0); }},
        {roles::kToneIndigo, [](const ColorScheme&) { return QColor(0x3F, 0x51, 0xB5); }},
        {roles::kToneDeepPurple, [](const ColorScheme&) { return QColor(0x67, 0x3A, 0xB7); }},
        {roles::kToneBrown, [](const ColorScheme&) { return QColor(0x79, 0x55, 0x48); }},
        {roles::kToneGrey, [](const ColorScheme&) { return QColor(0x9E, 0x9E, 0x9E); }},
    };
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // Sets the role first; the tone follows in the loop below, still before anything is shown. The
    // widgets are constructed with the host as parent, so the host deletes them.
    const auto make = [&](QWidget* w, const char* role) {
        setRole(w, role);
        column->addWidget(w);
        return w;
    };
    struct Made {
        QWidget* chip;
        QWidget* notice;
        QWidget* text;
        QWidget* countTile;
        QWidget* statTile;
        QWidget* colorChip;
        QWidget* tintedCard;
    };
    // Runs parallel to the table: entry i holds the seven widgets given the tone of case i. The
    // checks pair the two by index, so exactly one entry must be added per case, in the table's
    // order.
    std::vector<Made> made;
    for (const Case& c : cases) {
        Made m{make(new QLabel(QStringLiteral("chip"), &host), roles::kStatusChip),
               make(new QFrame(&host), roles::kTintedNotice),
               make(new QLabel(QStringLiteral("text"), &host), roles::kTonedText),
               make(new QFrame(&host), roles::kCountTile),
               make(new QFrame(&host), roles::kStatTile),
               make(new QLabel(QStringLiteral("chip"), &host), roles::kColorChip),
               make(new QFrame(&host), roles::kTintedCard)};
        for (QWidget* w : {m.chip, m.notice, m.text, m.countTile, m.statTile, m.colorChip, m.tintedCard}) {
            setTone(w, c.tone);
        }
        made.push_back(m);
    }
    host.show();
    test::settle();
    for (const Brightness b : {Brightness::dark, Brightness::light}) {
        test::applyTheme(b);
        test::settle();
        for (std::size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].tone) + (b == Brightness::dark ? " dark" : " light"));
            // Worked out anew in each round. For primary this changes with the theme; for green it
            // is 4CAF50 both times, which is how the fixed tones are shown to stay put.
            const QColor colour = cases[i].colour(appColorScheme(b));
            const Made& m = made[i];
            // Text has to carry the tone in full, and backgrounds the same colour at their role's
            // own alpha. The comparison is exact and includes alpha: a stat tile is due 22, so one
            // drawn with the chip's 25 would fail.
            EXPECT_EQ(m.chip->palette().color(m.chip->foregroundRole()), colour);
            EXPECT_EQ(m.chip->palette().color(m.chip->backgroundRole()), withAlpha(colour, 25));
            EXPECT_EQ(m.notice->palette().color(m.notice->backgroundRole()), withAlpha(colour, 25));
            EXPECT_EQ(m.text->palette().color(m.text->foregroundRole()), colour);
            EXPECT_EQ(m.countTile->palette().color(m.countTile->backgroundRole()), withAlpha(colour, 28));
            EXPECT_EQ(m.statTile->palette().color(m.statTile->backgroundRole()), withAlpha(colour, 22));
            EXPECT_EQ(m.colorChip->palette().color(m.colorChip->foregroundRole()), colour);
            EXPECT_EQ(m.colorChip->palette().color(m.colorChip->backgroundRole()), withAlpha(colour, 30));
            EXPECT_EQ(m.tintedCard->palette().color(m.tintedCard->backgroundRole()), withAlpha(colour, 18));
        }
    }
    // The loop ended in light and this text was made with the primary tone, so error is a visible
    // change. Nothing is settled in between: setTone has to have the new colour in the palette by
    // the time it returns.
    setTone(made.front().text, roles::kToneError);
    EXPECT_EQ(made.front().text->palette().color(made.front().text->foregroundRole()),
              appColorScheme(Brightness::light).error);
}

// The label draws the icon as it is when painted: what a label with the pixmap of the theme
// shown draws, enabled and disabled, at the same size.
TEST_F(ThemePath, ThemedIconLabelDrawsAsALabelWithThePixmapOfTheThemeShown) {
    test::applyTheme(Brightness::light);
    ThemedIconLabel themed;
    // Set once, in light, and never again; whatever the label draws in later rounds comes from the
    // icon itself and not from a pixmap taken here.
    themed.setIcon(themedIcon(icons::lock, &ColorScheme::primary, 24), 24);
    // Larger than the 24 pixel icon, so the comparison also covers where the icon is placed in the
    // spare room. The plain label gets the same size.
    themed.resize(40, 30);
    for (const Brightness b : {Brightness::dark, Brightness::light}) {
        test::applyTheme(b);
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(testing::Message() << (b == Brightness::dark ? "dark " : "light ") << enabled);
            // Made anew in each round, after the switch, because a plain label keeps the pixmap it
            // was given. When disabled it greys that pixmap itself, and the themed label has to
            // match the result.
            QLabel plain;
            plain.setPixmap(glyphIcon(icons::lock, appColorScheme(b).primary, 24).pixmap(24, 24));
            plain.resize(40, 30);
            plain.setEnabled(enabled);
            themed.setEnabled(enabled);
            // Equal hints mean that a layout gives both labels the same room. The hint does not
            // depend on the resize above, so it needs a check of its own.
            EXPECT_EQ(themed.sizeHint(), plain.sizeHint());
            EXPECT_TRUE(themed.grab().toImage() == plain.grab().toImage());
        }
    }
}

// An item view's delegate reads the theme when it paints: a switch repaints the view without
// a handler that asks it to.
TEST_F(ThemePath, ASwitchRepaintsAnItemView) {
    // Counts calls and passes them on, so the row is still drawn as usual. The counter is mutable
    // because paint is const in the base class.
    struct CountingDelegate : QStyledItemDelegate {
        mutable int paints = 0;
        void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
            ++paints;
            QStyledItemDelegate::paint(p, o, i);
        }
    };
    test::applyTheme(Brightness::light);
    QStandardItemModel model;
    // One row is enough, but there has to be one: the delegate is not called for an empty model.
    // The model takes ownership of the item.
    model.appendRow(new QStandardItem(QStringLiteral("row")));
    QListView view;
    auto* delegate = new CountingDelegate;
    // A view does not take ownership of its delegate, so the parent is what gets it deleted.
    delegate->setParent(&view);
    view.setItemDelegate(delegate);
    view.setModel(&model);
    view.show();
    // An assertion and not an expectation, because a window that is not exposed gets no paint
    // events and the count below would say nothing about the theme.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Lets the paints caused by showing the view finish first; otherwise a late one could be
    // counted as the switch's.
    test::settle();
    const int before = delegate->paints;
    test::applyTheme(Brightness::dark);
    // The repaint arrives through the event loop, so it is waited for instead of read straight
    // after the switch. Any increase will do, since a view may paint a row more than once.
    EXPECT_TRUE(test::eventually([&] { return delegate->paints > before; }, 2000));
}

// A name the templates use but the theme does not fill would reach Qt as "@name" and drop the
// rule it is in, in one theme or both.
TEST_F(ThemePath, EveryNameOfTheStyleTemplatesIsFilledIn) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        // The sheet is built straight from a scheme, so both can be checked without applying
        // either to the application.
        const QString sheet = styleSheetFor(appColorScheme(brightness));
        // An empty sheet would pass the search for leftover names, so it is ruled out first.
        EXPECT_FALSE(sheet.isEmpty());
        // On failure the message shows 40 characters from the first leftover name on, enough to
        // find its rule. The streamed part is evaluated only then, when the index is known to
        // exist.
        EXPECT_FALSE(sheet.contains(u'@')) << sheet.mid(sheet.indexOf(u'@'), 40).toStdString();
        // Every tone's rules are there, with the tone's colour filled in.
        EXPECT_TRUE(
            sheet.contains(QStringLiteral("QLabel[kelvoryRole=\"statusChip\"][tone=\"%1\"] { color: #")
                               .arg(QLatin1String(roles::kToneGrey))));
    }
}

// A role a widget names but the style sheet lacks would leave that widget unstyled.
TEST_F(ThemePath, EveryRoleHasARuleInTheStyleSheet) {
    const QString sheet = styleSheetFor(appColorScheme(Brightness::light));
    // The list is kept by hand: a new role is covered only once it is added here.
    for (const char* role : {roles::kFilledButton,
                             roles::kOutlinedButton,
                             roles::kDestructiveButton,
                             roles::kDestructiveOutlinedButton,
                             roles::kMutedTextButton,
                             roles::kIconButton,
                             roles::kCard,
                             roles::kChip,
                             roles::kInfoChip,
                             roles::kToolChip,
                             roles::kValueBox,
                             roles::kOptionIconSquare,
                             roles::kOptionIcon,
                             roles::kOptionChevron,
                             roles::kCodeText,
                             roles::kKeyBox,
                             roles::kBanner,
                             roles::kPendingBanner,
                             roles::kPickerBox,
                             roles::kSelectedTile,
                             roles::kCountTile,
                             roles::kStatTile,
                             roles::kColorChip,
                             roles::kTintedCard,
                             roles::kAccentTag,
                             roles::kTokenBox,
                             roles::kAccentTokenBox,
                             roles::kDivider,
                             roles::kErrorDivider,
                             roles::kSnackBar,
                             roles::kAvatar,
                             roles::kStatusChip,
                             roles::kTintedNotice,
                             roles::kTonedText,
                             roles::kAccentFrame,
                             roles::kTopDivider,
                             roles::kFaint,
                             roles::kTab,
                             roles::kLogoBadge,
                             roles::kFormatChip,
                             roles::kPrimaryBanner,
                             roles::kTonalButton,
                             roles::kMuted,
                             roles::kAccent,
                             roles::kError,
                             roles::kHeadline,
                             roles::kTitle,
                             roles::kSectionTitle}) {
        // The closing quote and bracket are part of the text sought, so a role cannot pass on the
        // strength of a longer one that begins with its name. A selector with further conditions
        // after the bracket counts as well.
        EXPECT_TRUE(sheet.contains(QStringLiteral("[kelvoryRole=\"%1\"]").arg(QString::fromLatin1(role))))
            << role;
    }
    // Every colour name was filled in.
    EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral("@[a-zA-Z]")))) << sheet.toStdString();
}

} // namespace
} // namespace kelvory
