/*
 * Paints and lays out the logo, the header of a page and the placeholder of an empty list.
 * GlyphCircle and BrandPicture look up the theme when they paint instead of storing colours, while
 * texts get their look from role properties that the style sheet matches. HeroHeader puts either a
 * BrandLogo or a filled GlyphCircle above its texts, and EmptyStatePlaceholder receives its
 * wording through bindTexts. These three public widgets build their children in the constructor
 * and hand them to a Column.
 */
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/empty_state_placeholder.h"
#include "kit/widgets/hero_header.h"

#include "kit/assets.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <array>

namespace kelvory {

namespace {

// A circle of a colour, filled or only tinted and outlined, with a glyph in its middle.
class GlyphCircle final : public QWidget {
public:
    GlyphCircle(int size, IconGlyph glyph, int glyphSize, bool filled, QWidget* parent)
        : QWidget(parent), m_glyph(glyph), m_glyphSize(glyphSize), m_filled(filled) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& s = currentScheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // One pixel is kept free on each side, since the 1.5 wide outline reaches 0.75 beyond the
        // ellipse and would be clipped at the widget's edge. A size of 88 gives a circle 86
        // across.
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(s.primaryContainer);
        } else {
            painter.setPen(QPen(withAlpha(s.primary, 110), 1.5));
            painter.setBrush(withAlpha(s.primary, 31));
        }
        painter.drawEllipse(circle);
        painter.setFont(iconFont(m_glyphSize));
        // Text is drawn with the pen, so the one used for the circle has to be replaced: after the
        // filled circle it is NoPen and the glyph would not show.
        painter.setPen(m_filled ? s.onPrimaryContainer : s.primary);
        painter.drawText(rect(), Qt::AlignCenter, m_glyph.text());
    }

private:
    IconGlyph m_glyph;
    int m_glyphSize;
    bool m_filled;
};

// The maker's picture of the brightness shown, 60 high; drawn from the theme at paint time, so it
// swaps with the theme on the repaint every widget gets then.
class BrandPicture final : public QWidget {
public:
    // The first load settles both the fixed size and whether the widget is shown at all. A later
    // theme change only repaints, so neither is decided again.
    explicit BrandPicture(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("brandPicture"));
        const QPixmap& shown = current();
        setFixedSize(shown.size());
        setVisible(!shown.isNull());
    }
    // Loads a picture the first time its brightness is asked for and keeps it in its own slot, 0
    // for light and 1 for dark, already scaled: 400 by 120 becomes 200 by 60. One that fails to
    // load stays null and is tried again on the next call. The reference points into m_pictures
    // and lasts as long as the widget.
    const QPixmap& current() {
        const bool dark = Theme::instance().brightness() == Brightness::dark;
        QPixmap& picture = m_pictures[dark ? 1 : 0];
        if (picture.isNull()) {
            picture = loadAssetPicture(QString::fromLatin1(BrandLogo::picturePath(dark)));
            if (!picture.isNull()) {
                picture = picture.scaledToHeight(60, Qt::SmoothTransformation);
            }
        }
        return picture;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap& picture = current();
        if (!picture.isNull()) {
            // Centring matters when this picture differs in size from the one that fixed the
            // widget's size: 180 wide in a widget of 200 starts at x = 10.
            QPainter(this).drawPixmap(
                QPoint((width() - picture.width()) / 2, (height() - picture.height()) / 2), picture);
        }
    }

private:
    std::array<QPixmap, 2> m_pictures;
};

// QLabel by default guesses whether a text is markup; the plain format makes it show tags as they
// are written.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

BrandLogo::BrandLogo(int size, QWidget* parent)
    : QWidget(parent), m_size(size), m_picture(new BrandPicture(this)) {
    setObjectName(QStringLiteral("brandLogo"));
    // The glyph size is cut to a whole number: for a logo of 88, 45.76 becomes 45.
    auto* glyph = new GlyphCircle(size, icons::shield, static_cast<int>(size * 0.52), false, this);
    auto* name = plainLabel(QStringLiteral("Kelvory"), this);
    name->setObjectName(QStringLiteral("brandName"));
    name->setProperty(roles::kProperty, roles::kHeadline);
    QFont nameFont = name->font();
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);
    // The general spacing is zero so that the Space entries alone set the gaps, which differ: 16
    // under the circle and 12 above the picture.
    Column{Cell{glyph, 0, Qt::AlignHCenter}, Space{16}, Cell{name, 0, Qt::AlignHCenter}, Space{12},
           Cell{m_picture, 0, Qt::AlignHCenter}}
        .margins(0)
        .spacing(0)
        .attachTo(this);
}

const char* BrandLogo::picturePath(bool dark) {
    return dark ? "assets/images/morvane_dark.png" : "assets/images/morvane_light.png";
}

// Asks for isHidden(), the flag BrandPicture's constructor set, because isVisible() would also be
// false while the window around the logo is not yet on screen.
bool BrandLogo::showsBrandPicture() const {
    return !m_picture->isHidden();
}

// The parameter has been moved from once the body runs, so everything below reads m_page.
HeroHeader::HeroHeader(HeroPage page, QWidget* parent) : QWidget(parent), m_page(std::move(page)) {
    setObjectName(QStringLiteral("heroHeader"));
    QWidget* top = nullptr;
    if (m_page.showLogo) {
        top = new BrandLogo(88, this);
    } else {
        top = new GlyphCircle(96, m_page.icon, 48, true, this);
        top->setObjectName(QStringLiteral("heroIcon"));
    }
    auto* title = plainLabel(m_page.title, this);
    title->setObjectName(QStringLiteral("heroTitle"));
    title->setProperty(roles::kProperty, roles::kTitle);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    // Line height 1.5 needs rich text; the subtitle is escaped, so it still shows as written.
    auto* subtitle = new QLabel(this);
    subtitle->setObjectName(QStringLiteral("heroSubtitle"));
    subtitle->setTextFormat(Qt::RichText);
    // The percent sign after 150 is no place marker because no digit follows it, and arg() does
    // not look into the text it inserts, so a "%1" in the subtitle stays as written.
    subtitle->setText(
        QStringLiteral("<p style=\"line-height: 150%;\">%1</p>").arg(m_page.subtitle.toHtmlEscaped()));
    // A screen reader gets the bare subtitle instead of the paragraph markup the label holds.
    subtitle->setAccessibleName(m_page.subtitle);
    subtitle->setProperty(roles::kProperty, roles::kMuted);
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setWordWrap(true);
    // Title and subtitle go in without an alignment, so that they get the column's width to wrap
    // in; in a Qt layout an aligned widget is held to its size hint. Their own alignment centres
    // the text.
    Column{Cell{top, 0, Qt::AlignHCenter}, Space{40}, title, Space{16}, subtitle}
        .margins(32, 0, 32, 0)
        .spacing(0)
        .attachTo(this);
}

// The labels and the button start out blank, and the bindTexts callback at the end of the
// constructor fills them in.
EmptyStatePlaceholder::EmptyStatePlaceholder(std::function<void()> onAdd, QWidget* parent)
    : QWidget(parent), m_title(plainLabel({}, this)), m_message(plainLabel({}, this)),
      m_add(new QPushButton(this)) {
    setObjectName(QStringLiteral("emptyStatePlaceholder"));
    auto* icon = makeIconLabel(icons::peopleOutline, 48, this);
    icon->setProperty(roles::kProperty, roles::kMuted);
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_message->setObjectName(QStringLiteral("emptyStateMessage"));
    m_message->setProperty(roles::kProperty, roles::kMuted);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(32, 0, 32, 0);
    m_add->setObjectName(QStringLiteral("emptyStateAdd"));
    m_add->setProperty(roles::kProperty, roles::kFilledButton);
    m_add->setIcon(themedIcon(icons::add, &ColorScheme::onPrimary, 18));
    Column{Cell{icon, 0, Qt::AlignHCenter}, Space{16}, m_title, Space{8}, m_message, Space{24},
           Cell{m_add, 0, Qt::AlignHCenter}}
        .margins(0, 48, 0, 48)
        .spacing(0)
        .attachTo(this);
    // The callback moves into the connection, which ends with the button or this widget. An empty
    // onAdd is allowed, and the button then does nothing.
    connect(m_add, &QPushButton::clicked, this, [onAdd = std::move(onAdd)] {
        if (onAdd) {
            onAdd();
        }
    });
    bindTexts(this, [this](const AppLocalizations& l) {
        m_title->setText(l.noProfilesConfigured());
        m_message->setText(l.profilesEmptyHint());
        m_add->setText(l.newProfile());
        m_add->setAccessibleName(l.newProfile());
    });
}

} // namespace kelvory
