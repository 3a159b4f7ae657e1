#include "shell/entry/login_screen.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/secret_widgets.h"
#include "shell/entry/entry_texts.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/local_vault_return.h"

#include "core/secure_storage.h"
#include "platform/async.h"
#include "platform/run_for.h"
#include "session/auth/auth_notifier.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

namespace kelvory {

LoginScreen::LoginScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_auth(container.read(AuthStateProvider)) {
    setObjectName(QStringLiteral("LoginScreen"));
    auto* content = new QWidget;
    auto* logo = new BrandLogo(72, content);
    m_context = plainLabel(content, "signInContext", roles::kMuted);
    m_context->setWordWrap(true);
    m_context->setAlignment(Qt::AlignHCenter);
    m_context->setContentsMargins(0, 0, 0, 24);
    m_context->hide();

    auto* emailEdit = new QLineEdit;
    emailEdit->setObjectName(QStringLiteral("emailField"));
    emailEdit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase);
    addLeadingIcon(emailEdit, icons::email);
    m_email = new LabeledField(emailEdit, content);

    auto* passwordEdit = new PasswordField;
    passwordEdit->setObjectName(QStringLiteral("passwordField"));
    addLeadingIcon(passwordEdit, icons::lock);
    m_password = new LabeledField(passwordEdit, content);

    m_remember = new QCheckBox(content);
    m_remember->setObjectName(QStringLiteral("rememberPasswordBox"));

    m_signIn = new BusyButton(18, content);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    setRole(m_signIn, roles::kFilledButton);
    m_localReturn = new LocalVaultReturnButton(container, content);
    Column{Cell{logo, 0, Qt::AlignHCenter},
           Space{48},
           m_context,
           m_email,
           Space{16},
           m_password,
           Space{4},
           m_remember,
           Space{32},
           m_signIn,
           Space{16},
           Cell{m_localReturn, 0, Qt::AlignHCenter}}
        .margins(0)
        .spacing(0)
        .attachTo(content);

    m_appBar = new AppBar;
    m_settings = m_appBar->addAction(icons::settings, "settingsButton");
    fillFormPage(this, m_appBar, content);

    connect(emailEdit, &QLineEdit::returnPressed, passwordEdit, qOverload<>(&QWidget::setFocus));
    connect(passwordEdit, &QLineEdit::returnPressed, this, &LoginScreen::signIn);
    connect(m_signIn, &QPushButton::clicked, this, &LoginScreen::signIn);
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->push(SettingsRoute{});
        }
    });
    connect(m_auth.get(), &AuthNotifier::changed, this, &LoginScreen::onSessionChanged);
    setTabOrder(emailEdit, passwordEdit);
    setTabOrder(passwordEdit, m_remember);
    setTabOrder(m_remember, m_signIn);
    setTabOrder(m_signIn, m_localReturn);
    setTabOrder(m_localReturn, m_settings);

    bindTexts(this, [this](const AppLocalizations& l) {
        m_settings->setToolTip(l.settings());
        m_settings->setAccessibleName(l.settings());
        if (m_back != nullptr) {
            m_back->setToolTip(l.back());
            m_back->setAccessibleName(l.back());
        }
        m_email->setCaption(l.emailLabel());
        m_email->edit()->setPlaceholderText(l.emailHint());
        m_password->setCaption(l.masterPassword());
        m_remember->setText(l.rememberPassword());
        m_signIn->setLabel(l.signIn());
        if (isBusy()) {
            m_signIn->setBusy(true, l.signingIn());
        }
        if (!m_email->error().isEmpty()) {
            m_email->setError(l.enterEmail());
        }
        if (!m_password->error().isEmpty()) {
            m_password->setError(l.enterPassword());
        }
    });
    m_wasError = m_auth->state() && std::holds_alternative<AuthErrorState>(*m_auth->state());
    onSessionChanged();
    emailEdit->setFocus();
    runFor(this, prefillLoginForm(), QStringLiteral("LoginScreen"));
}

PasswordField* LoginScreen::passwordEdit() const {
    return static_cast<PasswordField*>(m_password->edit());
}

bool LoginScreen::isBusy() const {
    return m_auth->state() && std::holds_alternative<AuthBusyState>(*m_auth->state());
}

QCoro::Task<> LoginScreen::prefillLoginForm() {
    const Steps step(this);
    std::shared_ptr<const SessionSecrets> storage = m_container.read(SecureStorageProvider);
    // Both reads start before either is awaited.
    auto emailRead = storage->readUserEmail();
    auto passwordRead = storage->readSavedPassword();
    const std::optional<QString> email = co_await std::move(emailRead);
    std::optional<QString> password = co_await step(std::move(passwordRead));
    if (email) {
        m_email->edit()->setText(*email);
    }
    if (password) {
        m_password->edit()->setText(*password);
        m_remember->setChecked(true);
    }
}

QToolButton* LoginScreen::showBackButton() {
    if (m_back == nullptr) {
        m_back = m_appBar->setLeading(icons::arrowBack, "loginBack");
        const auto l = AppLocalizations::of(this);
        m_back->setToolTip(l->back());
        m_back->setAccessibleName(l->back());
        m_back->setEnabled(!isBusy());
        m_settings->hide();
        setTabOrder(m_localReturn, m_back);
        m_localReturn->returnThrough(m_back);
    }
    return m_back;
}

void LoginScreen::setHeading(const QString& title, const QString& context) {
    m_appBar->setTitle(title);
    m_context->setText(context);
    m_context->setVisible(!context.isEmpty());
}

QString LoginScreen::title() const {
    return m_appBar->title();
}

void LoginScreen::onSessionChanged() {
    const bool busy = isBusy();
    m_signIn->setBusy(busy, busy ? AppLocalizations::of(this)->signingIn() : QString());
    m_remember->setEnabled(!busy);
    if (m_back != nullptr) {
        m_back->setEnabled(!busy);
    }
    const bool error = m_auth->state() && std::holds_alternative<AuthErrorState>(*m_auth->state());
    // Every attempt passes through the busy state, so each failure shows its own message.
    if (error && !m_wasError) {
        showErrorSnackBar(
            this, loginErrorText(std::get<AuthErrorState>(*m_auth->state()), *AppLocalizations::of(this)));
    }
    m_wasError = error;
}

void LoginScreen::signIn() {
    if (isBusy()) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    const QString email = m_email->edit()->text().trimmed();
    const QString password = m_password->edit()->text();
    m_email->setError(email.isEmpty() ? l->enterEmail() : QString());
    m_password->setError(password.isEmpty() ? l->enterPassword() : QString());
    if (email.isEmpty() || password.isEmpty()) {
        return;
    }
    // The login has the password now: it does not stay in the field behind the next screen.
    m_password->edit()->clear();
    runFor(this, m_auth->login(email, password, m_remember->isChecked()), QStringLiteral("LoginScreen"));
}

} // namespace kelvory
