#pragma once

#include "platform/provider_container.h"

#include <QCoroTask>

#include <QWidget>

class QCheckBox;
class QLabel;
class QToolButton;

namespace kelvory {

class AppBar;
class AuthNotifier;
class BusyButton;
class LabeledField;
class LocalVaultReturnButton;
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
    // (settings are what the page below already is). Disabled while a sign-in runs. The way
    // back to the local vault then leaves the same way: the local vault is the page below.
    QToolButton* showBackButton();
    // The bar's title and, when not empty, a line above the form saying what the sign-in is for.
    void setHeading(const QString& title, const QString& context);
    QString title() const;
    QLabel* contextLabel() const { return m_context; }
    LocalVaultReturnButton* localVaultReturnButton() const { return m_localReturn; }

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
    QLabel* m_context;
    LocalVaultReturnButton* m_localReturn;
    QToolButton* m_back = nullptr;
    bool m_wasError = false;
};

} // namespace kelvory
