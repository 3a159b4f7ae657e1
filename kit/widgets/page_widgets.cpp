#include "kit/widgets/page_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_frame.h"
#include "kit/widgets/progress_ring.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>

namespace kelvory {

namespace {

// A one-line title that ends in "…" where the bar is too narrow, instead of widening the
// window to its own length (long titles in German do not fit a narrow window).
class BarTitle final : public QLabel {
public:
    explicit BarTitle(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("appBarTitle"));
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

void setStyleProperty(QWidget* widget, const char* name, const char* value) {
    widget->setProperty(name, QString::fromLatin1(value));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
} // namespace

void setRole(QWidget* widget, const char* role) {
    setStyleProperty(widget, roles::kProperty, role);
}

void setTone(QWidget* widget, const char* tone) {
    setStyleProperty(widget, roles::kToneProperty, tone);
}

QLabel* plainLabel(QWidget* parent, const char* objectName, const char* role) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (role != nullptr) {
        label->setProperty(roles::kProperty, QString::fromLatin1(role));
    }
    return label;
}

BusyButton::BusyButton(int ringSize, QWidget* parent)
    : QPushButton(parent), m_busyRow(new QWidget(this)), m_ring(new ProgressRing(ringSize, m_busyRow)),
      m_busyText(plainLabel(m_busyRow, "busyText")) {
    m_busyText->setWordWrap(false);
    Row{Cell{m_busyRow, 0, Qt::AlignCenter}}.margins(0).attachTo(this);
    Row{m_ring, m_busyText}.margins(0).spacing(12).attachTo(m_busyRow);
    m_busyRow->hide();
}

void BusyButton::setLabel(const QString& label) {
    m_label = label;
    setAccessibleName(label);
    if (!m_busy) {
        QString shown = label;
        setText(shown.replace(QLatin1Char('&'), QLatin1String("&&")));
    }
}

void BusyButton::setBusy(bool busy, const QString& busyText) {
    m_busy = busy;
    setEnabled(!busy);
    m_busyText->setText(busyText);
    m_busyText->setVisible(busy && !busyText.isEmpty());
    m_busyRow->setVisible(busy);
    if (busy) {
        setText(QString());
    } else {
        setLabel(m_label);
    }
}

QString BusyButton::busyText() const {
    return m_busy ? m_busyText->text() : QString();
}

AppBar::AppBar(QWidget* parent) : QWidget(parent), m_row(new QHBoxLayout(this)), m_title(new BarTitle(this)) {
    setObjectName(QStringLiteral("appBar"));
    m_row->setContentsMargins(8, 8, 8, 8);
    m_row->setSpacing(8);
    m_title->setWordWrap(false);
    QFont font = m_title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    m_title->setFont(font);
    m_row->addWidget(m_title, 1);
    setMinimumHeight(56);
}

QToolButton* AppBar::makeButton(IconGlyph glyph, const char* objectName) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(objectName));
    setRole(button, roles::kIconButton);
    button->setIconSize(QSize(24, 24));
    button->setIcon(themedIcon(glyph, &ColorScheme::onSurface));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* AppBar::setLeading(IconGlyph glyph, const char* objectName) {
    QToolButton* button = makeButton(glyph, objectName);
    m_row->insertWidget(0, button);
    return button;
}

QToolButton* AppBar::setBackButton(const char* objectName) {
    QToolButton* button = setLeading(icons::arrowBack, objectName);
    bindTexts(button, [button](const AppLocalizations& l) {
        button->setToolTip(l.back());
        button->setAccessibleName(l.back());
    });
    return button;
}

QToolButton* AppBar::addAction(IconGlyph glyph, const char* objectName) {
    QToolButton* button = makeButton(glyph, objectName);
    m_row->addWidget(button);
    return button;
}

void AppBar::setTitle(const QString& title) {
    m_title->setText(title);
}

QString AppBar::title() const {
    return m_title->text();
}

namespace {
// A form's scrolling panel that asks for its content's whole height and gives way below it, so
// that what follows it sits right under the form until the window is too short for both.
class FittedFormPanel final : public CenteredFormPanel {
public:
    FittedFormPanel(QWidget* content, PanelPlacement placement)
        : CenteredFormPanel(content, nullptr, 460, placement) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    }
    QSize sizeHint() const override {
        // Wrapped texts make the form taller the narrower it is: its height at the width it has.
        const QWidget* form = widget();
        const int width = viewport()->width() > 0 ? viewport()->width() : form->sizeHint().width();
        const int height =
            form->hasHeightForWidth() ? form->heightForWidth(width) : form->sizeHint().height();
        return {CenteredFormPanel::sizeHint().width(), height + 2 * frameWidth()};
    }

protected:
    // The form grows and shrinks as parts of it show (a test's results): the page then lays the
    // panel out again at the new height. The scroll area already filters its form's events.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            // At once, in the same turn as the form's own layout: a turn later the form would
            // show cut for a frame.
            if (QWidget* page = parentWidget(); page && page->layout()) {
                page->layout()->activate();
            }
        }
        return CenteredFormPanel::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        CenteredFormPanel::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) {
            updateGeometry();
        }
    }
};
} // namespace

void fillFormPage(QWidget* screen, QWidget* bar, QWidget* content, PanelPlacement placement,
                  QWidget* actions) {
    if (!actions) {
        fillPage(screen, bar, new CenteredFormPanel(content, nullptr, 460, placement));
        return;
    }
    // The actions follow the form where the window has room for both, and stay at the bottom,
    // with the form scrolling above them, where it has not.
    auto* panel = new FittedFormPanel(content, placement);
    auto* body = new QWidget;
    Column column{Stretch{placement == PanelPlacement::centred ? 1 : 0}, panel,
                  centredFormActions(actions, 460), Stretch{1}};
    column.margins(0).spacing(0).attachTo(body);
    fillPage(screen, bar, body);
}

} // namespace kelvory
