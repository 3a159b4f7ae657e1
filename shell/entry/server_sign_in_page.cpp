#include "shell/entry/server_sign_in_page.h"

#include "kit/navigator.h"
#include "kit/texts.h"
#include "shell/entry/login_screen.h"
#include "shell/entry/two_factor_screen.h"

#include "session/auth/auth_notifier.h"
#include "session/server/server_config.h"

#include <QKeyEvent>
#include <QStackedLayout>
#include <QToolButton>

namespace kelvory {

ServerSignInPage::ServerSignInPage(ProviderContainer& container, ServerSignInPurpose purpose, QWidget* parent)
    : QWidget(parent), m_container(container), m_purpose(purpose), m_auth(container.read(AuthStateProvider)),
      m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("ServerSignInPage"));
    connect(m_auth.get(), &AuthNotifier::changed, this, &ServerSignInPage::follow);
    connect(container.read(ServerConfigProvider).get(), &ServerConfigNotifier::changed, this,
            &ServerSignInPage::showHeading);
    showLogin();
    bindTexts(this, [this](const AppLocalizations&) { showHeading(); });
}

ServerSignInPage::~ServerSignInPage() {
    if (m_finished) {
        return;
    }
    // Taken down from outside (a lock returns to the first page): a second step left waiting
    // is dropped as its own back button drops it. The page follows no state from here on.
    m_finished = true;
    disconnect(m_auth.get(), nullptr, this, nullptr);
    const std::optional<AuthState>& state = m_auth->state();
    if (m_started && state && std::holds_alternative<TwoFactorPendingState>(*state)) {
        m_auth->cancelTwoFactor();
    }
    emit finished(false);
}

LoginScreen* ServerSignInPage::loginScreen() const {
    return m_login;
}

TwoFactorScreen* ServerSignInPage::twoFactorScreen() const {
    return m_twoFactor;
}

void ServerSignInPage::showLogin() {
    if (m_login && m_stack->currentWidget() == m_login) {
        return;
    }
    // A new form after a second step, as the home routing makes one: it fills itself again.
    auto* login = new LoginScreen(m_container, this);
    connect(login->showBackButton(), &QToolButton::clicked, this, &ServerSignInPage::cancel);
    m_stack->addWidget(login);
    m_stack->setCurrentWidget(login);
    for (QWidget* old : {static_cast<QWidget*>(m_login.data()), static_cast<QWidget*>(m_twoFactor.data())}) {
        if (old != nullptr) {
            m_stack->removeWidget(old);
            old->deleteLater();
        }
    }
    m_login = login;
    m_twoFactor.clear();
    showHeading();
}

void ServerSignInPage::showHeading() {
    if (!m_login) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    const std::optional<ServerConfig>& config = m_container.read(ServerConfigProvider)->value();
    const QString server = config ? config->baseUrl().value_or(QString()) : QString();
    switch (m_purpose) {
    case ServerSignInPurpose::migration:
        m_login->setHeading(l->migrateToServerLabel(), l->signInToMigrateTo(server));
        break;
    case ServerSignInPurpose::secretsManager:
        m_login->setHeading(l->secretsManager(), l->signInToOpenSecretsManagerOn(server));
        break;
    case ServerSignInPurpose::unnamed:
        m_login->setHeading(l->signIn(), QString());
        break;
    }
}

void ServerSignInPage::follow() {
    if (m_finished || !m_auth->state()) {
        return;
    }
    const AuthState& state = *m_auth->state();
    if (std::holds_alternative<AuthBusyState>(state)) {
        m_started = true;
        showLogin(); // a submitted second step waits on the form's busy button
        return;
    }
    if (!m_started) {
        return;
    }
    if (std::holds_alternative<SignedInState>(state)) {
        finish(true);
        return;
    }
    if (std::holds_alternative<DeviceWipedState>(state)) {
        finish(false);
        return;
    }
    if (const auto* pending = std::get_if<TwoFactorPendingState>(&state)) {
        if (m_twoFactor) {
            return;
        }
        auto* step = new TwoFactorScreen(m_container, *pending, this);
        m_stack->addWidget(step);
        m_stack->setCurrentWidget(step);
        if (m_login) {
            m_stack->removeWidget(m_login);
            m_login->deleteLater();
            m_login.clear();
        }
        m_twoFactor = step;
        return;
    }
    showLogin();
}

void ServerSignInPage::cancel() {
    if (m_login && m_login->isBusy()) {
        return;
    }
    if (m_twoFactor) {
        m_twoFactor->cancel();
        return;
    }
    finish(false);
}

void ServerSignInPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ServerSignInPage::finish(bool signedIn) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    // Closed first (it goes later), so that what the answer opens lands on the page below.
    Navigator* navigator = Navigator::of(this);
    if (navigator != nullptr && navigator->currentPage() == this) {
        navigator->pop();
    }
    emit finished(signedIn);
}

} // namespace kelvory
