#pragma once

#include "exchange/external/connector_ui_context.h"
#include "exchange/ui/external_import_dialogs.h"

#include <QString>

class QLabel;
class QLineEdit;

namespace kelvory {

// Asks for the 1Password account's sign-in address and e-mail.
class OnePasswordSignInDialog final : public CredentialDialog {
    Q_OBJECT
public:
    explicit OnePasswordSignInDialog(QWidget* parent = nullptr);
    OnePasswordSignIn credentials() const;
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* emailField() const { return m_email; }

protected:
    bool validate() override;

private:
    QLineEdit* m_address;
    QLineEdit* m_email;
    QLabel* m_addressError = nullptr;
    QLabel* m_emailError = nullptr;
};

// Whether a trimmed address is one the 1Password tool can sign in to: it parses as a URI with
// a scheme and a host ("https://my.1password.com" passes, a bare host name fails).
bool isOnePasswordAddress(const QString& trimmed);

} // namespace kelvory
