/*
 * Builds a question with two buttons and reports the outcome as a bool. Button captions pass
 * through buttonText(), while accessible names get the text unchanged. ask() creates the dialog,
 * hands it to a Navigator and turns the result code into the argument of done. Title, message and
 * confirming label are fixed at construction; the wording of Cancel comes through bindTexts.
 */
#include "kit/widgets/confirm_dialog.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"

#include <QLabel>
#include <QPushButton>

namespace kelvory {

namespace {
// In a button's text a single ampersand marks the next letter as its shortcut and is not shown.
// Doubled it appears as one, so "Save & close" is passed on as "Save && close".
QString buttonText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}
} // namespace

ConfirmDialog::ConfirmDialog(const QString& title, const QString& message, const QString& confirmLabel,
                             bool destructive, QWidget* parent)
    : QDialog(parent), m_title(new QLabel(title, this)), m_message(new QLabel(message, this)),
      m_cancel(new QPushButton(this)), m_confirm(new QPushButton(buttonText(confirmLabel), this)) {
    setObjectName(QStringLiteral("confirmDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(320);
    setMaximumWidth(560);
    m_title->setObjectName(QStringLiteral("confirmDialogTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_message->setObjectName(QStringLiteral("confirmDialogMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setProperty(roles::kProperty, roles::kMuted);
    m_cancel->setObjectName(QStringLiteral("confirmDialogCancel"));
    m_confirm->setObjectName(QStringLiteral("confirmDialogConfirm"));
    m_confirm->setAccessibleName(confirmLabel);
    if (destructive) {
        m_confirm->setProperty(roles::kProperty, roles::kDestructiveButton);
    }
    // Reading order: Cancel, then the action.
    Column{m_title, m_message, Row{Stretch{1}, m_cancel, m_confirm}}
        .margins(24, 24, 24, 16)
        .spacing(16)
        .attachTo(this);
    // Buttons in a QDialog are auto-default, which makes the focused one the default. With that
    // off, moving the focus no longer changes the default chosen below.
    m_confirm->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    (destructive ? m_cancel : m_confirm)->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_cancel->setText(buttonText(l.cancel()));
        m_cancel->setAccessibleName(l.cancel());
    });
}

ConfirmDialog* ConfirmDialog::ask(Navigator& navigator, const QString& title, const QString& message,
                                  const QString& confirmLabel, bool destructive,
                                  std::function<void(bool)> done) {
    auto* dialog = new ConfirmDialog(title, message, confirmLabel, destructive);
    navigator.openDialog(dialog, [done = std::move(done)](int result) {
        if (done) {
            // Only Accepted counts as a yes; any other result code, such as the Rejected that
            // Cancel gives, becomes false.
            done(result == QDialog::Accepted);
        }
    });
    return dialog;
}

} // namespace kelvory
