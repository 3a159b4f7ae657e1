/*
 * Implements the containers that pages are built from: a painted background, a centred scrolling
 * form column with its strip of actions, dividers, a spinning ring, a loading page and a titled
 * card. The form panel and the action strip share one content widget that turns spare width into
 * side margins, so given the same maximum width they line up. Painted widgets read the current
 * scheme in each paint and keep no colours. The ring runs its timer only while shown, so a hidden
 * one costs nothing.
 */
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/loading_page.h"
#include "kit/widgets/progress_ring.h"
#include "kit/widgets/screen_background.h"

#include "kit/assets.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/theme.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace kelvory {

namespace {

QPixmap backgroundPicture(bool dark) {
    // Decoded once per file; a missing file stays a null pixmap (and is not retried).
    static QHash<QString, QPixmap> cache;
    // The asset root is part of the key, so a changed root loads its own pictures instead of
    // finding those of the old one.
    const QString key =
        assetRoot() + QLatin1Char('|') + QString::fromLatin1(ScreenBackground::picturePath(dark));
    const auto it = cache.constFind(key);
    if (it != cache.constEnd()) {
        return *it;
    }
    const QPixmap picture = loadAssetPicture(QString::fromLatin1(ScreenBackground::picturePath(dark)));
    cache.insert(key, picture);
    return picture;
}

} // namespace

ScreenBackground::ScreenBackground(QWidget* child, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("screenBackground"));
    auto* layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (child != nullptr) {
        setChild(child);
    }
}

// Takes the place of the current child, which is deleted, so child must be non-null and not the
// widget already shown. deleteLater lets an event handler still running in the old child finish
// first.
void ScreenBackground::setChild(QWidget* child) {
    // The cast relies on the constructor having installed a QStackedLayout; no other layout may be
    // set on this widget.
    auto* stack = static_cast<QStackedLayout*>(layout());
    if (m_child != nullptr) {
        stack->removeWidget(m_child);
        m_child->deleteLater();
    }
    m_child = child;
    stack->addWidget(child);
    child->setAutoFillBackground(false);
}

const char* ScreenBackground::picturePath(bool dark) {
    return dark ? "assets/images/bg_dark.png" : "assets/images/bg_light.png";
}

void ScreenBackground::paintEvent(QPaintEvent*) {
    const bool dark = Theme::instance().brightness() == Brightness::dark;
    QPainter painter(this);
    // Stays visible under the tint when the picture is missing.
    painter.fillRect(rect(), currentScheme().surface);
    const QPixmap picture = backgroundPicture(dark);
    if (!picture.isNull()) {
        // Scales the picture to cover the widget and centres it, cropping the overflow. A 1600x900
        // picture in an 800x600 widget becomes 1066x600 and starts at x = (800 - 1066) / 2 = -133.
        const QSize covered = picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2),
                           covered);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, picture);
    }
    // A translucent layer over the picture, black in the dark theme and white in the light one,
    // mutes it behind the page's content.
    painter.fillRect(rect(), dark ? QColor(0, 0, 0, 120) : QColor(255, 255, 255, 160));
}

namespace {

// The scrolled content: side margins of at least 24 that grow so the column never exceeds its
// maximum width and stays centred.
class CentredContent final : public QWidget {
public:
    // topBottom: the padding above and below; a strip of actions under a panel has less.
    CentredContent(QWidget* column, int maxWidth, PanelPlacement placement, int topBottom = kTopBottom)
        : m_maxWidth(maxWidth), m_topBottom(topBottom), m_layout(new QVBoxLayout(this)) {
        setAutoFillBackground(false);
        m_layout->setContentsMargins(kSide, m_topBottom, kSide, m_topBottom);
        if (placement == PanelPlacement::centred) {
            m_layout->addStretch(1);
        }
        m_layout->addWidget(column);
        // The stretch below is there in both placements: alone it keeps the column at the top, and
        // with an equal one above it the column sits in the middle.
        m_layout->addStretch(1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // For a maximum of 460, a width of 1000 gives sides of 270, while 480 would give 10 and so
        // falls back to 24, leaving 432 for the column.
        const int side = std::max(kSide, (width() - m_maxWidth) / 2);
        m_layout->setContentsMargins(side, m_topBottom, side, m_topBottom);
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int kSide = 24;
    static constexpr int kTopBottom = 32;
    int m_maxWidth;
    int m_topBottom;
    QVBoxLayout* m_layout;
};

} // namespace

CenteredFormPanel::CenteredFormPanel(QWidget* child, QWidget* parent, int maxWidth, PanelPlacement placement)
    : QScrollArea(parent), m_column(new QWidget) {
    setObjectName(QStringLiteral("centeredFormPanel"));
    ScrollPage::shape(this);
    viewport()->setAutoFillBackground(false);
    m_column->setObjectName(QStringLiteral("centeredFormColumn"));
    // The side margins round down, so at an odd width of 1001 they leave 461 px; this cap still
    // holds the column to 460.
    m_column->setMaximumWidth(maxWidth);
    // The window's width decides, never the content's wish: a narrow window gets a narrow column.
    m_column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Column{child}.margins(0).attachTo(m_column);
    // The scroll area takes ownership of the content, which in turn owns the column through its
    // layout.
    setWidget(new CentredContent(m_column, maxWidth, placement));
}

// Returns a strip without a parent, so the caller must put it into a layout. The Maximum policy
// keeps it from growing taller than its hint, despite the stretch inside it.
QWidget* centredFormActions(QWidget* actions, int maxWidth) {
    auto* strip = new CentredContent(actions, maxWidth, PanelPlacement::top, 16);
    strip->setObjectName(QStringLiteral("formActions"));
    strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return strip;
}

QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setProperty(roles::kProperty, QString::fromLatin1(roles::kDivider));
    // No frame shape: a shaped line is drawn by the style in its own text or shadow colours.
    line->setFrameShape(QFrame::NoFrame);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        line->setFixedWidth(1);
        line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    return line;
}

ProgressRing::ProgressRing(int diameter, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("progress"));
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A ring of 36 gets a stroke of 4; one of 12 would get 1 and is raised to 2.
    const int stroke = std::max(2, width() / 9);
    QPen pen(currentScheme().primary, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. Negating the angle makes
    // the ring turn clockwise, and the 270 degree span leaves a quarter open.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void ProgressRing::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timerId) {
        // 12 degrees every 33 ms is 30 steps a turn, about one second.
        m_angle = (m_angle + 12) % 360;
        update();
    }
}

void ProgressRing::showEvent(QShowEvent*) {
    // An id of 0 means no timer is running, so a repeated show event does not start a second one.
    if (m_timerId == 0) {
        m_timerId = startTimer(33);
    }
}

// Resetting the id lets the next show start a new timer. The angle is kept, so the ring goes on
// from where it stopped.
void ProgressRing::hideEvent(QHideEvent*) {
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

LoadingPage::LoadingPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingPage"));
    Column{Cell{new ProgressRing(36, this), 0, Qt::AlignCenter}}.attachTo(this);
}

SectionCard::SectionCard(const QString& title, QWidget* parent)
    : QFrame(parent), m_title(new QLabel(this)), m_content(new QVBoxLayout) {
    setProperty(roles::kProperty, roles::kCard);
    setAttribute(Qt::WA_StyledBackground);
    m_title->setObjectName(QStringLiteral("sectionCardTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setProperty(roles::kProperty, roles::kSectionTitle);
    // QLabel is itself a QFrame, so a border or background rule for frames could reach the title;
    // this keeps it bare.
    m_title->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    Column{m_title, m_content}.margins(16).spacing(8).attachTo(this);
    m_content->setSpacing(8);
    // Called last, so an empty title is also hidden from the start.
    setTitle(title);
}

void SectionCard::setTitle(const QString& title) {
    m_title->setText(title);
    // A hidden label takes no room in the layout, so a card without a title starts directly with
    // its content.
    m_title->setVisible(!title.isEmpty());
}

QString SectionCard::title() const {
    return m_title->text();
}

} // namespace kelvory
