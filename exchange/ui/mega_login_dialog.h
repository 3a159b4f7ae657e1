#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvory {

class BusyButton;
class MegaClient;
class PasswordField;

// The MEGA sign-in: e-mail and password, each required; a successful sign-in closes the dialog
// accepted, a failure shows its text and leaves the dialog open for another try. Cancel closes
// it rejected and stores nothing.
class MegaLoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit MegaLoginDialog(std::shared_ptr<MegaClient> client, QWidget* parent = nullptr);

    QLineEdit* emailField() const { return m_email; }
    PasswordField* passwordField() const { return m_password; }
    BusyButton* connectButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* errorLabel() const { return m_error; }
    bool isBusy() const { return m_busy; }

    void submitMegaLogin();

private:
    void setBusy(bool busy);
    void applyTexts();

    std::shared_ptr<MegaClient> m_client;
    QLabel* m_title;
    QLineEdit* m_email;
    QLabel* m_emailError;
    PasswordField* m_password;
    QLabel* m_passwordError;
    QLabel* m_error;
    QPushButton* m_cancel;
    BusyButton* m_submit;
    bool m_busy = false;
    bool m_validated = false;
};

} // namespace kelvory
