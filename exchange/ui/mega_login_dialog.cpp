/*
 * Runs the MEGA sign-in dialog: it collects an e-mail and a password, passes them to the client
 * and closes as accepted only after the login succeeds. Each submit goes through submitMegaLogin,
 * which checks the fields, locks the form and starts the request. On failure the form is unlocked
 * with its contents kept and the reason is shown, so the user can correct and retry.
 */
#include "exchange/ui/mega_login_dialog.h"

#include "exchange/cloud/mega_client.h"
#include "exchange/ui/cloud_backup_screen.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/secret_widgets.h"
#include "l10n/app_localizations.h"

#include "platform/run_for.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvory {

MegaLoginDialog::MegaLoginDialog(std::shared_ptr<MegaClient> client, QWidget* parent)
    : QDialog(parent), m_client(std::move(client)) {
    setObjectName(QStringLiteral("MegaLoginDialog"));
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    m_title = plainLabel(this, "megaLoginTitle", roles::kTitle);
    column->addWidget(m_title);
    column->addSpacing(16);

    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("megaEmailField"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    addFieldIcon(m_email, themedIcon(icons::email, &ColorScheme::onSurfaceVariant, 20));
    column->addWidget(m_email);
    m_emailError = plainLabel(this, "megaEmailError", roles::kError);
    column->addWidget(m_emailError);
    column->addSpacing(16);

    m_password = new PasswordField(this);
    m_password->setObjectName(QStringLiteral("megaPasswordField"));
    addFieldIcon(m_password, themedIcon(icons::lock, &ColorScheme::onSurfaceVariant, 20));
    column->addWidget(m_password);
    m_passwordError = plainLabel(this, "megaPasswordError", roles::kError);
    column->addWidget(m_passwordError);

    m_error = plainLabel(this, "megaLoginError", roles::kError);
    m_error->setWordWrap(true);
    column->addSpacing(12);
    column->addWidget(m_error);
    column->addSpacing(16);

    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("megaCancelButton"));
    setRole(m_cancel, roles::kTextButton);
    // Push buttons in a QDialog are auto-default unless told otherwise, so a focused Cancel would
    // take the Enter key from Connect.
    m_cancel->setAutoDefault(false);
    m_submit = new BusyButton(18, this);
    m_submit->setObjectName(QStringLiteral("megaConnectButton"));
    setRole(m_submit, roles::kFilledButton);
    m_submit->setDefault(true);
    Row{Stretch{1}, m_cancel, m_submit}.addTo(column);

    // Enter in the e-mail field moves on; in the password field it submits.
    connect(m_email, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    connect(m_password, &QLineEdit::returnPressed, this, &MegaLoginDialog::submitMegaLogin);
    connect(m_submit, &QPushButton::clicked, this, &MegaLoginDialog::submitMegaLogin);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each edit runs applyTexts again, so a required-field message disappears as soon as its field
    // is filled.
    connect(m_email, &QLineEdit::textChanged, this, &MegaLoginDialog::applyTexts);
    connect(m_password, &QLineEdit::textChanged, this, &MegaLoginDialog::applyTexts);
    bindTexts(this, [this](const AppLocalizations&) { applyTexts(); });
    m_error->hide();
}

void MegaLoginDialog::applyTexts() {
    const auto lTexts = AppLocalizations::of(this);
    const AppLocalizations& l = *lTexts;
    setWindowTitle(l.signInToMega());
    m_title->setText(l.signInToMega());
    m_email->setPlaceholderText(l.megaEmail());
    setFieldName(m_email, l.megaEmail());
    m_password->setPlaceholderText(l.megaPassword());
    setFieldName(m_password, l.megaPassword());
    m_cancel->setText(l.cancel());
    m_submit->setLabel(l.connect());
    // m_validated stays false until the first submit, so an untouched form shows no errors. An
    // e-mail of only spaces counts as missing, but a password of one space is accepted, since
    // spaces may belong to it.
    const bool emailMissing = m_validated && m_email->text().trimmed().isEmpty();
    const bool passwordMissing = m_validated && m_password->text().isEmpty();
    m_emailError->setText(l.requiredField());
    m_emailError->setVisible(emailMissing);
    m_passwordError->setText(l.requiredField());
    m_passwordError->setVisible(passwordMissing);
}

void MegaLoginDialog::setBusy(bool busy) {
    m_busy = busy;
    m_submit->setBusy(busy);
    m_cancel->setEnabled(!busy);
    m_email->setEnabled(!busy);
    m_password->setEnabled(!busy);
}

void MegaLoginDialog::submitMegaLogin() {
    // Enter in the password field and the Connect button both lead here, so this keeps a second
    // request from starting while one is running.
    if (m_busy) {
        return;
    }
    // Set before applyTexts, which shows the missing-field messages only once this flag is true.
    m_validated = true;
    applyTexts();
    if (m_email->text().trimmed().isEmpty() || m_password->text().isEmpty()) {
        return;
    }
    setBusy(true);
    // Clears the failure of an earlier attempt, so it isn't read as the outcome of this one.
    m_error->hide();
    // The e-mail is trimmed as in the check above; the password is sent exactly as typed.
    runFor(
        this, m_client->megaLogin(m_email->text().trimmed(), m_password->text()),
        [this] {
            setBusy(false);
            accept();
        },
        [this](const Failure& failure) {
            // Unlocks the fields without clearing them, and the dialog stays open because accept
            // is called only on success.
            setBusy(false);
            m_error->setText(cloudFailureText(*AppLocalizations::of(this), failure, CloudProviderType::mega));
            m_error->show();
        });
}

} // namespace kelvory
