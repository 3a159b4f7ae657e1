#pragma once

#include "platform/provider_container.h"

#include <QCoroTask>

#include <QWidget>

class QCheckBox;
class QToolButton;

namespace kelvory {

class AppBar;
class AuthNotifier;
class BusyButton;
class LabeledField;
class PasswordField;

// The sign-in form of server mode: e-mail, master password, "Remember password". It never
// navigates itself: the session's new state makes the home routing show the next screen. Busy
// is the session's busy state.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(ProviderContainer& container, QWidget* parent = nullptr);

    LabeledField* emailField() const { return m_email; }
    LabeledField* passwordField() const { return m_password; }
    PasswordField* passwordEdit() const;
    QCheckBox* rememberBox() const { return m_remember; }
    BusyButton* signInButton() const { return m_signIn; }
    QToolButton* settingsButton() const { return m_settings; }
    bool isBusy() const;
    // For a sign-in opened over another page: a back button in place of the settings gear
    // (settings are what the page below already is). Disabled while a sign-in runs.
    QToolButton* showBackButton();

    void signIn();

private:
    void onSessionChanged();
    QCoro::Task<> prefillLoginForm();

    ProviderContainer& m_container;
    std::shared_ptr<AuthNotifier> m_auth;
    LabeledField* m_email;
    LabeledField* m_password;
    QCheckBox* m_remember;
    BusyButton* m_signIn;
    QToolButton* m_settings;
    AppBar* m_appBar;
    QToolButton* m_back = nullptr;
    bool m_wasError = false;
};

} // namespace kelvory
