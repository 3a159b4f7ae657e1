/*
 * Builds the Proton Pass sign-in dialog and runs it as an awaitable question. The constructor lays
 * out the fields, their error labels and the buttons, and binds their texts to the localizations.
 * Connect, or Enter in the password field, runs submit(), which stores the login and then accepts.
 * showProtonPassLoginDialog opens the dialog without a nested event loop, waits for its finished
 * signal and copies the login out while the dialog still exists.
 */
#include "exchange/ui/proton_pass_login_dialog.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/field_error.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/secret_widgets.h"
#include "platform/run_for.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace kelvory {

namespace {

// Qt reads a single '&' in a button's text as a shortcut marker and hides it; doubled it is drawn
// as one, so "A & B" is passed on as "A && B".
QString escapedForButton(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

ProtonPassLoginDialog::ProtonPassLoginDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ProtonPassLoginDialog"));
    setFixedWidth(400);
    // The source's name is the same in every language.
    setWindowTitle(QStringLiteral("Proton Pass"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(4);
    // The layout sets the dialog's size limits again when its content changes, so an error label
    // that appears later gets its room.
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    auto* title = plainLabel(this, "protonLoginTitle", roles::kTitle);
    title->setText(QStringLiteral("Proton Pass"));
    layout->addWidget(title);
    layout->addSpacing(12);

    m_emailLabel = plainLabel(this, "protonEmailLabel", roles::kMuted);
    layout->addWidget(m_emailLabel);
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("protonEmail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    addFieldIcon(m_email, themedIcon(icons::email, &ColorScheme::onSurfaceVariant, 20));
    layout->addWidget(m_email);
    m_emailError = fieldErrorLabel(this, "protonEmailError");
    layout->addWidget(m_emailError);
    layout->addSpacing(16);

    m_passwordLabel = plainLabel(this, "protonPasswordLabel", roles::kMuted);
    layout->addWidget(m_passwordLabel);
    m_password = new PasswordField(this);
    m_password->setObjectName(QStringLiteral("protonPassword"));
    addFieldIcon(m_password, themedIcon(icons::lockOutline, &ColorScheme::onSurfaceVariant, 20));
    layout->addWidget(m_password);
    m_passwordError = fieldErrorLabel(this, "protonPasswordError");
    layout->addWidget(m_passwordError);

    layout->addSpacing(20);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("protonLoginCancel"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a line edit also
    // reaches the dialog; left on, Enter in the e-mail field could press Cancel instead of just
    // moving the focus.
    m_cancel->setAutoDefault(false);
    setRole(m_cancel, roles::kTextButton);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("protonLoginConnect"));
    m_connect->setMinimumSize(64, 40);
    m_connect->setAutoDefault(false);
    setRole(m_connect, roles::kFilledButton);
    connect(m_connect, &QPushButton::clicked, this, &ProtonPassLoginDialog::submit);
    Row{Stretch{1}, m_cancel, m_connect}.addTo(layout);

    // The keyboard's next action on the e-mail moves on; done on the password submits.
    connect(m_email, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(Qt::TabFocusReason); });
    connect(m_password, &QLineEdit::returnPressed, this, &ProtonPassLoginDialog::submit);
    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_cancel);
    setTabOrder(m_cancel, m_connect);
    m_email->setFocus(Qt::OtherFocusReason);

    bindTexts(this, [this](const AppLocalizations& l) {
        m_emailLabel->setText(l.protonEmail());
        setFieldName(m_email, l.protonEmail());
        m_passwordLabel->setText(l.protonPassword());
        setFieldName(m_password, l.protonPassword());
        m_cancel->setText(escapedForButton(l.cancel()));
        m_connect->setText(escapedForButton(l.connect()));
        // Screen readers get the unescaped text, without the doubled '&'.
        m_connect->setAccessibleName(l.connect());
        // isHidden() reads the label's own flag; isVisible() would also be false while the dialog
        // itself is not on screen.
        if (!m_emailError->isHidden()) {
            m_emailError->setText(l.requiredField());
        }
        if (!m_passwordError->isHidden()) {
            m_passwordError->setText(l.requiredField());
        }
    });
}

void ProtonPassLoginDialog::submit() {
    const auto l = AppLocalizations::of(this);
    const QString email = m_email->text().trimmed();
    // The password is taken as typed: spaces are characters of it.
    const QString password = m_password->text();
    // Both fields are checked before returning, so two empty fields show two errors at once, and a
    // field filled since the last try is passed an empty error. An e-mail of only spaces counts as
    // empty, a password of only spaces does not.
    showFieldError(m_emailError, email.isEmpty() ? l->requiredField() : QString(), m_email);
    showFieldError(m_passwordError, password.isEmpty() ? l->requiredField() : QString(), m_password);
    if (email.isEmpty() || password.isEmpty()) {
        return;
    }
    // Set before accept(), which emits finished: whoever waits on that signal reads login() next.
    m_login = ProtonPassLogin{email, password};
    accept();
}

QCoro::Task<std::optional<ProtonPassLogin>> showProtonPassLoginDialog(ProviderContainer&,
                                                                      QPointer<QWidget> parent) {
    if (!parent) {
        co_return std::nullopt;
    }
    auto* dialog = new ProtonPassLoginDialog;
    std::optional<ProtonPassLogin> login;
    // Read only while the dialog is still there: a window closed meanwhile takes it along.
    const auto read = boundTo(dialog, [dialog, &login](int result) {
        if (result == QDialog::Accepted) {
            login = dialog->login();
        }
    });
    if (Navigator* navigator = Navigator::of(parent)) {
        navigator->openDialog(dialog);
    } else {
        // Setting a parent without flags would turn the dialog into an embedded child widget;
        // passing them again keeps it a window of its own.
        dialog->setParent(parent->window(), dialog->windowFlags() | Qt::Dialog);
        dialog->setWindowModality(Qt::WindowModal);
        // deleteLater() acts only once control is back in the event loop, so other receivers of
        // the same signal can still use the dialog.
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->open();
    }
    const int result = co_await qCoro(dialog, &QDialog::finished);
    read(result);
    co_return login;
}

} // namespace kelvory
