/*
 * Provides a masked password entry with a reveal toggle, and a copy button with a short-lived
 * badge. The entry keeps no flag of its own: the echo mode is the state, and the reveal action's
 * icon and texts are derived from it. The copy button runs the caller's function, shows the badge
 * and starts a timer whose callback hides it again. Both hand their wording to bindTexts, so the
 * texts come from the catalogue.
 */
#include "kit/widgets/secret_widgets.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>

namespace kelvory {

PasswordField::PasswordField(QWidget* parent) : QLineEdit(parent), m_reveal(new QAction(this)) {
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_reveal->setObjectName(QStringLiteral("revealPassword"));
    addAction(m_reveal, QLineEdit::TrailingPosition);
    connect(m_reveal, &QAction::triggered, this, [this] { setRevealed(!isRevealed()); });
    bindTexts(this, [this](const AppLocalizations&) { updateRevealAction(); });
}

// The early return keeps revealedChanged to real changes. The echo mode must be set before
// updateRevealAction, which reads it back through isRevealed().
void PasswordField::setRevealed(bool revealed) {
    if (revealed == isRevealed()) {
        return;
    }
    setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    updateRevealAction();
    emit revealedChanged(revealed);
}

void PasswordField::updateRevealAction() {
    const auto l = AppLocalizations::of(this);
    const bool revealed = isRevealed();
    m_reveal->setIcon(
        themedIcon(revealed ? icons::visibilityOff : icons::visibility, &ColorScheme::onSurfaceVariant));
    const QString text = revealed ? l->hide() : l->show();
    m_reveal->setText(text);
    m_reveal->setToolTip(text);
    // The button Qt makes for the action carries its name for tests and screen readers.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        // The line edit can own other tool buttons, such as Qt's clear button, so the right one is
        // found by its default action.
        if (button->defaultAction() == m_reveal) {
            button->setObjectName(QStringLiteral("revealPasswordButton"));
            button->setAccessibleName(text);
        }
    }
}

// The timer's callback uses m_badge, and m_timer is declared last, so it is destroyed before the
// other members.
CopyButton::CopyButton(TimerFactory& timers, std::function<void()> copy, QWidget* parent,
                       std::function<QString(const AppLocalizations&)> label)
    : QWidget(parent), m_copy(std::move(copy)), m_button(new QToolButton(this)), m_badge(new QLabel(this)),
      m_timer(timers.createTimer([this] { m_badge->hide(); })) {
    setObjectName(QStringLiteral("copyButton"));
    m_button->setObjectName(QStringLiteral("copyButtonButton"));
    m_button->setProperty(roles::kProperty, roles::kIconButton);
    m_button->setIconSize(QSize(20, 20));
    m_button->setCursor(Qt::PointingHandCursor);
    m_badge->setObjectName(QStringLiteral("copiedBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setProperty(roles::kProperty, roles::kAccent);
    m_badge->hide();
    Row{m_button, m_badge}.margins(0).spacing(4).attachTo(this);
    connect(m_button, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (m_copy) {
            m_copy();
        }
        m_badge->show();
        m_timer->start(kSnackBarCopiedMs);
    });
    restyle();
    bindTexts(this, [this, label = std::move(label)](const AppLocalizations& l) {
        const QString name = label ? label(l) : l.copy();
        m_button->setAccessibleName(name);
        m_button->setToolTip(name);
        m_badge->setText(l.copiedToClipboard());
    });
}

CopyButton::~CopyButton() = default;

bool CopyButton::badgeShown() const {
    // isVisibleTo ignores whether the window itself is on screen; isVisible would be false until
    // the window is shown.
    return m_badge->isVisibleTo(this);
}

QString CopyButton::badgeText() const {
    return badgeShown() ? m_badge->text() : QString();
}

void CopyButton::restyle() {
    m_button->setIcon(themedIcon(icons::contentCopy, &ColorScheme::onSurfaceVariant, 20));
}

} // namespace kelvory
