#pragma once

#include "exchange/external/connector_ui_context.h"
#include "platform/provider_container.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvory {

class PasswordField;

// The Proton Pass sign-in: the account's e-mail and password, checked only when the user
// submits. Accepted with the trimmed e-mail and the password exactly as typed.
class ProtonPassLoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProtonPassLoginDialog(QWidget* parent = nullptr);

    const std::optional<ProtonPassLogin>& login() const { return m_login; }

private:
    void submit();

    std::optional<ProtonPassLogin> m_login;
    QLabel* m_emailLabel;
    QLineEdit* m_email;
    QLabel* m_emailError;
    QLabel* m_passwordLabel;
    PasswordField* m_password;
    QLabel* m_passwordError;
    QPushButton* m_cancel;
    QPushButton* m_connect;
};

// The Proton Pass login dialog, modal over parent: the trimmed e-mail and the password as
// typed, or none when cancelled or dismissed. The external import screen shows it when the
// Proton Pass connector asks for a login.
QCoro::Task<std::optional<ProtonPassLogin>> showProtonPassLoginDialog(ProviderContainer& container,
                                                                      QPointer<QWidget> parent);

} // namespace kelvory
