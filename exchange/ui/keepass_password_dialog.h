#pragma once

#include "exchange/ui/external_import_dialogs.h"

#include <QString>

class QLabel;

namespace kelvory {

class PasswordField;

// The last piece of a path split at every "/" and "\" (empty when it ends with one).
QString fileNameOfPath(const QString& path);

// Asks for the master password of the KeePass file at path.
class KeePassPasswordDialog final : public CredentialDialog {
    Q_OBJECT
public:
    explicit KeePassPasswordDialog(const QString& path, QWidget* parent = nullptr);
    // The password exactly as typed (spaces are content).
    QString credentials() const;
    PasswordField* passwordField() const { return m_password; }

protected:
    bool validate() override;

private:
    PasswordField* m_password;
    QLabel* m_passwordError = nullptr;
};

} // namespace kelvory
