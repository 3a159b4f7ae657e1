/*
 * Builds the widgets of the password health screens: a painted score ring, a card that folds, a
 * painted list of findings, and small factories for chips, icons and status lines. Colour takes
 * two routes: painted marks use a QColor directly, while labels get a role and a tone, and
 * bandMark holds both for a band so that they stay in step. The finding list hands its rows to a
 * model once, and its delegate reads them back as whole FindingRow values instead of through item
 * roles. Sub-widgets, model and delegate are parented, so Qt's object tree frees them.
 */
#include "tools/ui/health_widgets.h"
#include "tools/ui/expandable_card.h"
#include "tools/ui/finding_list.h"
#include "tools/ui/health_score_ring.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/page_widgets.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace kelvory {

namespace {

// A band's colour and the tone of the same colour.
std::pair<QColor, const char*> bandMark(HealthBand band) {
    // poor leaves the switch and shares the final return, so a value outside the enumerators also
    // gets red, and a function without a default label still returns on each path.
    switch (band) {
    case HealthBand::excellent:
        return {health_colors::green, roles::kToneGreen};
    case HealthBand::good:
        return {health_colors::teal, roles::kToneTeal};
    case HealthBand::fair:
        return {health_colors::orange, roles::kToneOrange};
    case HealthBand::poor:
        break;
    }
    return {health_colors::red, roles::kToneRed};
}

} // namespace

QColor healthBandColor(HealthBand band) {
    return bandMark(band).first;
}

const char* healthBandTone(HealthBand band) {
    return bandMark(band).second;
}

HealthScoreRing::HealthScoreRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("healthScoreRing"));
    setFixedSize(120, 120);
}

void HealthScoreRing::setScore(int score, QColor color) {
    // An unchanged score and colour schedule no repaint.
    if (score == m_score && color == m_color) {
        return;
    }
    m_score = score;
    m_color = color;
    update();
}

void HealthScoreRing::paintEvent(QPaintEvent*) {
    const ColorScheme& s = currentScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the circle's line, so half its width lies outside: at 120 px wide the
    // radius is 54, the 10 px stroke reaches 59, and 1 px stays free at the edge for antialiasing.
    const qreal radius = (width() - 12) / 2.0;
    const QPointF centre = QRectF(rect()).center();
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPen pen(s.surfaceContainerHighest, 10, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawEllipse(circle);
    // The arc starts at twelve o'clock (90 degrees) and its negative span runs clockwise: a score
    // of 75 gives -4320 sixteenths, which is 270 degrees. A score of 0 is left out, because the
    // round cap could otherwise leave a dot at the top.
    if (progress() > 0) {
        pen.setColor(m_color);
        p.setPen(pen);
        // Qt counts angles counter-clockwise from three o'clock, in sixteenths of a degree.
        p.drawArc(circle, 90 * 16, -qRound(progress() * 360 * 16));
    }
    QFont big = font();
    big.setPixelSize(32);
    big.setBold(true);
    QFont small = font();
    small.setPixelSize(12);
    const QFontMetrics bigMetrics(big);
    const QFontMetrics smallMetrics(small);
    // The number and "/100" are centred as one block, so the number itself sits above the ring's
    // middle.
    const int total = bigMetrics.height() + smallMetrics.height();
    const int top = height() / 2 - total / 2;
    p.setFont(big);
    p.setPen(m_color);
    p.drawText(QRect(0, top, width(), bigMetrics.height()), Qt::AlignCenter, QString::number(m_score));
    p.setFont(small);
    p.setPen(s.onSurfaceVariant);
    p.drawText(QRect(0, top + bigMetrics.height(), width(), smallMetrics.height()), Qt::AlignCenter,
               QStringLiteral("/100"));
}

QLabel* makeColorChip(const QString& text, const char* tone, QWidget* parent, const char* objectName) {
    auto* chip = new QLabel(text, parent);
    chip->setObjectName(QString::fromLatin1(objectName));
    // Plain text, so that characters such as "<" in a text are shown and not read as markup.
    chip->setTextFormat(Qt::PlainText);
    setRole(chip, roles::kColorChip);
    setTone(chip, tone);
    return chip;
}

// Builds the header row and the content area under it, and starts closed. Callers fill the content
// through contentLayout() and the header through setHeader.
ExpandableCard::ExpandableCard(const char* objectName, QWidget* parent) : QFrame(parent) {
    setObjectName(QString::fromLatin1(objectName));
    setAttribute(Qt::WA_StyledBackground);
    setProperty("kelvoryRole", QStringLiteral("card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(objectName + QStringLiteral("Header"));
    m_header->setCursor(Qt::PointingHandCursor);
    // The header is a plain QWidget, so it needs a focus policy to receive key presses, and the
    // card's event filter to act on them. Clicks on its labels arrive as well, since a plain-text
    // QLabel leaves mouse events to its parent.
    m_header->setFocusPolicy(Qt::StrongFocus);
    m_header->installEventFilter(this);
    m_icon = new QLabel(m_header);
    m_icon->setFont(iconFont(24));
    m_icon->setProperty(roles::kProperty, QString::fromLatin1(roles::kTonedText));
    m_title = new QLabel(m_header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setProperty(roles::kProperty, QString::fromLatin1(roles::kTonedText));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_subtitle = new QLabel(m_header);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("kelvoryRole", QStringLiteral("muted"));
    m_chevron = new QLabel(m_header);
    m_chevron->setFont(iconFont(24));
    m_chevron->setProperty(roles::kProperty, roles::kMuted);
    Row{Cell{m_icon, 0, Qt::AlignVCenter}, Cell{Column{m_title, m_subtitle}.spacing(2), 1},
        Cell{m_chevron, 0, Qt::AlignVCenter}}
        .margins(16, 10, 12, 10)
        .spacing(14)
        .attachTo(m_header);
    column->addWidget(m_header);

    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    // No top margin, because the header's own bottom margin of 10 already separates the two.
    m_contentLayout->setContentsMargins(16, 0, 16, 12);
    m_contentLayout->setSpacing(8);
    column->addWidget(m_content);
    // Has to come last: it uses both m_content and m_chevron.
    setExpanded(false);
}

void ExpandableCard::setHeader(IconGlyph icon, const char* iconTone, const QString& title,
                               const char* titleTone, const QString& subtitle) {
    m_icon->setText(icon.text());
    setTone(m_icon, iconTone);
    m_title->setText(title);
    setTone(m_title, titleTone);
    m_subtitle->setText(subtitle);
    // A hidden label takes no room in the layout, so a title without a subtitle is centred alone
    // in the header.
    m_subtitle->setVisible(!subtitle.isEmpty());
    m_header->setAccessibleName(title);
}

// Emits nothing: toggled() reports the user's clicks and keys, so code that opens or closes the
// card from a toggled() handler does not trigger itself again.
void ExpandableCard::setExpanded(bool expanded) {
    m_expanded = expanded;
    m_content->setVisible(expanded);
    m_chevron->setText((expanded ? icons::expandLess : icons::expandMore).text());
}

QString ExpandableCard::title() const {
    return m_title->text();
}

QString ExpandableCard::subtitle() const {
    return m_subtitle->text();
}

bool ExpandableCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_header) {
        // The event type is tested before the cast, which is valid for mouse events alone; the key
        // test below follows the same order.
        const bool click = event->type() == QEvent::MouseButtonRelease &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        const bool key =
            event->type() == QEvent::KeyPress && (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space ||
                                                  static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                                                  static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
        if (click || key) {
            // The state changes before the signal, so a slot that asks isExpanded() gets the value
            // it was passed. Returning true then stops the event at the header.
            setExpanded(!m_expanded);
            emit toggled(m_expanded);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

FindingRowModel::FindingRowModel(QList<FindingRow> rows, QObject* parent)
    : QAbstractListModel(parent), m_rows(std::move(rows)) {}

int FindingRowModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant FindingRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const FindingRow& r = m_rows[index.row()];
    // This text, "title, subtitle", serves accessibility and other generic readers; the delegate
    // paints from row() and does not use it.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return r.subtitle.isEmpty() ? r.title : r.title + QStringLiteral(", ") + r.subtitle;
    }
    return {};
}

namespace {

// Paints a finding row: the icon, the title over the subtitle, the badges at the end.
class FindingRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Has to stay kRowHeight, since FindingList computes its own height from the same
        // constant.
        return {option.rect.width(), FindingList::kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The cast is unchecked, so this delegate works only on a view whose model is a
        // FindingRowModel itself, not a proxy around one.
        const auto* model = static_cast<const FindingRowModel*>(index.model());
        const FindingRow& row = model->row(index.row());
        const ColorScheme& s = currentScheme();
        // The view paints its rows with a shared painter; without the save and restore, this row's
        // fonts, pens and brush would carry over to the next.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(4, 0, -4, 0);
        p->setFont(iconFont(20));
        p->setPen(row.iconColor.now());
        p->drawText(QRect(r.left(), r.top(), 28, r.height()), Qt::AlignCenter, row.icon.text());

        // The badges from the right end.
        QFont badgeFont = option.font;
        badgeFont.setPixelSize(11);
        badgeFont.setBold(true);
        const QFontMetrics bm(badgeFont);
        int right = r.right();
        p->setFont(badgeFont);
        // Walked backwards because placing starts at the right edge: the last badge lands
        // outermost and the row still reads in list order. A text 28 px wide gets a 40 px box (6
        // px on each side), and the next badge ends 46 px further left.
        for (auto it = row.badges.crbegin(); it != row.badges.crend(); ++it) {
            const int w = bm.horizontalAdvance(it->first) + 12;
            const QRect box(right - w, r.center().y() - 10, w, 20);
            p->setPen(QPen(withAlpha(it->second, 120), 1));
            p->setBrush(withAlpha(it->second, 30));
            // Half a pixel inwards, so that the 1 px antialiased border falls on whole pixels and
            // stays sharp.
            p->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p->setPen(it->second);
            p->drawText(box, Qt::AlignCenter, it->first);
            right -= w + 6;
        }

        // The text gets what the icon and badges leave: it starts 40 px in and stops 4 px short of
        // the leftmost badge. Badges wider than the row would make the width negative, hence the
        // floor of 0.
        const QRect text(r.left() + 40, r.top(), std::max(0, right - r.left() - 44), r.height());
        QFont titleFont = option.font;
        const QFontMetrics tm(titleFont);
        QFont subFont = option.font;
        subFont.setPixelSize(12);
        const QFontMetrics sm(subFont);
        const bool two = !row.subtitle.isEmpty();
        const int block = tm.height() + (two ? sm.height() : 0);
        // Centres the one or two lines as a block: heights of 17 and 15 make 32, so in a 48 px row
        // the title starts 8 px down.
        const int top = text.top() + (text.height() - block) / 2;
        p->setFont(titleFont);
        p->setPen(s.onSurface);
        p->drawText(QRect(text.left(), top, text.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    tm.elidedText(row.title, Qt::ElideRight, text.width()));
        if (two) {
            p->setFont(subFont);
            p->setPen(row.subtitleColor.isNull() ? s.onSurfaceVariant : row.subtitleColor.now());
            p->drawText(QRect(text.left(), top + tm.height(), text.width(), sm.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        sm.elidedText(row.subtitle, Qt::ElideRight, text.width()));
        }
        p->restore();
    }
};

} // namespace

// setModel does not take ownership, so the model and the delegate get the list as their parent.
FindingList::FindingList(QList<FindingRow> rows, QWidget* parent)
    : QListView(parent), m_model(new FindingRowModel(std::move(rows), this)) {
    setObjectName(QStringLiteral("findingList"));
    setModel(m_model);
    setItemDelegate(new FindingRowDelegate(this));
    // Lets the view measure one row for all of them, which holds because the delegate gives each
    // the same height.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Together with the next two calls this leaves the background unpainted, so the surface behind
    // the list shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Computed once, which is enough because the model offers no way to change its rows after
    // construction.
    setFixedHeight(sizeHint().height());
}

QSize FindingList::sizeHint() const {
    // 3 rows give 3 * 48 + 2 = 146 px; 20 rows are capped at 8 and give 386, and the rest is
    // reached by scrolling.
    const int rows = std::min(m_model->rowCount(), kVisibleRows);
    return {200, rows * kRowHeight + 2};
}

QLabel* makeTonedIcon(IconGlyph icon, int pixelSize, QWidget* parent, const char* tone) {
    QLabel* label = makeIconLabel(icon, pixelSize, parent, roles::kTonedText);
    setTone(label, tone);
    return label;
}

// The label takes all the spare width and wraps, while the icon stays vertically centred beside
// it. The label's object name is the line's name plus "Text", so the two can be looked up
// separately.
QWidget* makeStatusLine(IconGlyph icon, const char* tone, const QString& text, QWidget* parent,
                        const char* objectName) {
    auto* line = new QWidget(parent);
    line->setObjectName(QString::fromLatin1(objectName));
    auto* mark = makeTonedIcon(icon, 20, line, tone);
    auto* label = new QLabel(text, line);
    label->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Row{Cell{mark, 0, Qt::AlignVCenter}, Cell{label, 1}}.margins(0, 4, 0, 4).spacing(8).attachTo(line);
    return line;
}

} // namespace kelvory
