// The theme's colours on the toolkit's own controls: lines between panes and rows, scroll bars,
// radio buttons and dialog buttons, light and dark.
#include "kit/color_scheme.h"
#include "kit/theme.h"
#include "kit/widgets/layout_widgets.h"
#include "kit_test_support.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

namespace kelvory {
namespace {

// A page in the window colour holding the controls under test.
struct Page {
    // The host is declared before the layout because members are built in that order and the
    // layout takes the host's address. Widgets a test makes with this host as parent are deleted
    // with it.
    QWidget host;
    QVBoxLayout* column = new QVBoxLayout(&host);
    Page() {
        host.setAutoFillBackground(true);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(8);
    }
    // Geometry is settled only once this has resized, shown and grabbed the host, so tests call it
    // before they map any position or build a style option. Positions are logical pixels while the
    // image counts device pixels, so the two agree at a device pixel ratio of 1.
    QImage shown() {
        host.resize(320, 320);
        host.show();
        test::settle();
        return host.grab().toImage();
    }
    QColor at(QWidget* w, QPoint p) { return shown().pixelColor(w->mapTo(&host, p)); }
};

// Each channel is held to the tolerance by itself and alpha is ignored. With the default of 8,
// (100, 100, 100) matches (108, 92, 100) but not (109, 100, 100).
bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string name(QColor c) {
    return c.name().toStdString();
}

// Runs each test once per brightness. The theme belongs to the whole application, so it is set
// before the body makes its widgets and put back to dark afterwards, whichever brightness was
// tested.
class ThemeControls : public ::testing::TestWithParam<Brightness> {
protected:
    void SetUp() override { test::applyTheme(GetParam()); }
    void TearDown() override { test::applyTheme(Brightness::dark); }
    const ColorScheme& scheme() const { return appColorScheme(GetParam()); }
};

TEST_P(ThemeControls, LinesAreOnePixelInTheDividerColourWhateverShapeTheyWereGiven) {
    Page page;
    auto* sunken = new QFrame(&page.host); // the shape's default shadow draws two lines
    sunken->setFrameShape(QFrame::HLine);
    auto* plain = new QFrame(&page.host);
    plain->setFrameShape(QFrame::VLine);
    plain->setFrameShadow(QFrame::Plain);
    // A vertical line is sampled halfway down, so it needs a definite length to have a middle well
    // inside it.
    plain->setMinimumHeight(40);
    QFrame* across = makeDivider(&page.host);
    QFrame* between = makeDivider(&page.host, Qt::Vertical);
    between->setMinimumHeight(40);
    for (QWidget* w : {static_cast<QWidget*>(sunken), static_cast<QWidget*>(plain),
                       static_cast<QWidget*>(across), static_cast<QWidget*>(between)}) {
        page.column->addWidget(w);
    }
    const QImage image = page.shown();
    const QColor window = scheme().surface;
    // A line one pixel high has only row 0, so the middle is taken there. The rows just above and
    // below must already be window colour, which a second line or a shadow would break; the
    // column's spacing of 8 keeps the neighbours out of those rows.
    for (QFrame* line : {sunken, across}) {
        EXPECT_EQ(line->height(), 1);
        const QPoint middle = line->mapTo(&page.host, QPoint(line->width() / 2, 0));
        EXPECT_TRUE(near(image.pixelColor(middle), scheme().outlineVariant))
            << name(image.pixelColor(middle));
        EXPECT_TRUE(near(image.pixelColor(middle + QPoint(0, 1)), window));
        EXPECT_TRUE(near(image.pixelColor(middle - QPoint(0, 1)), window));
    }
    for (QFrame* line : {plain, between}) {
        EXPECT_EQ(line->width(), 1);
        const QPoint middle = line->mapTo(&page.host, QPoint(0, line->height() / 2));
        EXPECT_TRUE(near(image.pixelColor(middle), scheme().outlineVariant))
            << name(image.pixelColor(middle));
    }
}

// initStyleOption is protected in QScrollBar, so a subclass is needed to hand out the option that
// the style's geometry queries take.
class ExposedScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    QStyleOptionSlider option() const {
        QStyleOptionSlider o;
        initStyleOption(&o);
        return o;
    }
};

TEST_P(ThemeControls, ScrollBarsAreThinWithoutArrowsOverTheBackground) {
    Page page;
    auto* bar = new ExposedScrollBar(Qt::Vertical, &page.host);
    // The value stays at 0, so the handle sits at the top. A page of 100 on a range of 1000 makes
    // it about 100 / 1100 of the bar, which leaves bare track near the bottom to sample.
    bar->setRange(0, 1000);
    bar->setPageStep(100);
    bar->setMinimumHeight(240);
    page.column->addWidget(bar, 0, Qt::AlignLeft);
    const QImage image = page.shown();
    EXPECT_LE(bar->width(), 10);
    // Taken after the page is shown, so that the option carries the bar's final size.
    const QStyleOptionSlider option = bar->option();
    for (const auto control : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar).isEmpty());
    }
    const QRect handle =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    EXPECT_EQ(handle.top(), 0); // no arrow above it
    // Below the handle the track shows the page behind it; the handle is a tint of the text colour.
    const QPoint track = bar->mapTo(&page.host, QPoint(bar->width() / 2, bar->height() - 4));
    EXPECT_TRUE(near(image.pixelColor(track), scheme().surface)) << name(image.pixelColor(track));
    const QPoint onHandle = bar->mapTo(&page.host, handle.center());
    // The image holds the blended result, so the tint is worked out per channel as 35 % text
    // colour over 65 % surface. A channel of 200 over one of 20 gives 70 + 13 = 83.
    const QColor expected =
        QColor::fromRgbF(0.35f * scheme().onSurfaceVariant.redF() + 0.65f * scheme().surface.redF(),
                         0.35f * scheme().onSurfaceVariant.greenF() + 0.65f * scheme().surface.greenF(),
                         0.35f * scheme().onSurfaceVariant.blueF() + 0.65f * scheme().surface.blueF());
    EXPECT_TRUE(near(image.pixelColor(onHandle), expected, 12)) << name(image.pixelColor(onHandle));
}

TEST_P(ThemeControls, TheChosenRadioButtonShowsAPrimaryDotAndDialogButtonsNoIcons) {
    Page page;
    auto* radio = new QRadioButton(QStringLiteral("Dark"), &page.host);
    radio->setChecked(true);
    page.column->addWidget(radio);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &page.host);
    page.column->addWidget(buttons);
    const QImage image = page.shown();
    QStyleOptionButton option;
    // Copies the button's rectangle and state, from which the style places the indicator; before
    // the layout has run the rectangle would be wrong.
    option.initFrom(radio);
    const QRect indicator = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
    const QColor dot = image.pixelColor(radio->mapTo(&page.host, indicator.center()));
    EXPECT_TRUE(near(dot, scheme().primary, 24)) << name(dot);
    // Separate from the match with primary: even a dot within the tolerance has to stand out from
    // the surface.
    EXPECT_GE(contrastRatio(dot, scheme().surface), 3.0) << name(dot);
    for (QAbstractButton* b : buttons->buttons()) {
        EXPECT_TRUE(b->icon().isNull()) << b->text().toStdString();
    }
}

// The generator's text becomes the end of each test's name, so it has to be unique per value and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(BothThemes, ThemeControls, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& param) {
                             return std::string(param.param == Brightness::dark ? "dark" : "light");
                         });

} // namespace
} // namespace kelvory
