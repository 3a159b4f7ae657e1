/*
 * Shows one message at a time in a bar that floats over its host, outside the host's layout.
 * showMessage() fills the label and button, places and raises the bar and starts the timer; the
 * timer, the button and outside callers all end a message through dismiss(). Because no layout
 * manages the bar, an event filter on the host places it again when the host changes.
 */
#include "kit/snack_bar_host.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>

namespace kelvory {

namespace {
constexpr int kMaxWidth = 560;
constexpr int kMargin = 16;
} // namespace

SnackBarHost::SnackBarHost(QWidget* host, TimerFactory& timers)
    : QFrame(host), m_host(host), m_label(new QLabel(this)), m_action(new QPushButton(this)),
      m_timer(timers.createTimer([this] { dismiss(); })) {
    setObjectName(QStringLiteral("snackBar"));
    setProperty(roles::kProperty, roles::kSnackBar);
    setAttribute(Qt::WA_StyledBackground);
    m_label->setObjectName(QStringLiteral("snackBarText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_action->setObjectName(QStringLiteral("snackBarAction"));
    m_action->setProperty(roles::kProperty, roles::kTextButton);
    Row{Cell{m_label, 1}, m_action}.margins(16, 10, 8, 10).spacing(8).attachTo(this);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // dismiss() clears m_run, so the callback is copied first. It runs after the bar has
        // closed, so a message that the action itself shows is not hidden again.
        auto run = m_run;
        dismiss();
        if (run) {
            run();
        }
    });
    host->installEventFilter(this);
    hide();
}

SnackBarHost::~SnackBarHost() = default;

SnackBarHost* SnackBarHost::of(const QWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    return widget->window()->findChild<SnackBarHost*>();
}

void SnackBarHost::showMessage(const QString& text, std::int64_t durationMs,
                               std::optional<SnackBarAction> action) {
    // Clears the tone a previous error left behind. This is also why showError() sets its tone
    // after calling showMessage().
    setError(false);
    m_label->setText(text);
    m_label->setAccessibleName(text);
    m_run = action ? action->run : std::function<void()>();
    m_action->setVisible(action.has_value());
    if (action) {
        QString label = action->label;
        // A single "&" in a button's text marks a shortcut key, so "Save & close" is set as "Save
        // && close". The accessible name keeps the unescaped label, and actionLabel() reads it
        // from there.
        m_action->setText(label.replace(QLatin1Char('&'), QLatin1String("&&")));
        m_action->setAccessibleName(action->label);
    }
    place();
    show();
    raise();
    m_timer->start(durationMs);
}

void SnackBarHost::showError(const QString& text, std::int64_t durationMs) {
    showMessage(text, durationMs);
    setError(true);
}

void SnackBarHost::setError(bool error) {
    if (error == m_error) {
        return;
    }
    m_error = error;
    setProperty("tone", error ? QStringLiteral("error") : QString());
    for (QWidget* w :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(m_label), static_cast<QWidget*>(m_action)}) {
        // A style sheet rule that selects on a dynamic property is not evaluated again when the
        // property changes; polishing anew does that. The children are included because rules may
        // reach them through the bar's tone.
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
}

void SnackBarHost::dismiss() {
    m_timer->stop();
    m_run = nullptr;
    hide();
}

bool SnackBarHost::isShowing() const {
    // Asks relative to the host, so a message counts as showing even while the host's own window
    // is hidden.
    return isVisibleTo(m_host);
}

QString SnackBarHost::text() const {
    return isShowing() ? m_label->text() : QString();
}

QString SnackBarHost::actionLabel() const {
    return isShowing() && m_action->isVisibleTo(this) ? m_action->accessibleName() : QString();
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        place();
    }
    return false;
}

void SnackBarHost::place() {
    const int width = std::min(kMaxWidth, std::max(0, m_host->width() - 2 * kMargin));
    // A wrapped label needs more height the narrower it gets, so the height follows from the width
    // just chosen. A host 1000 wide gives a bar 560 wide at x 220; a host 400 wide gives 368 at x
    // 16.
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((m_host->width() - width) / 2, m_host->height() - height - kMargin, width, height);
}

} // namespace kelvory
