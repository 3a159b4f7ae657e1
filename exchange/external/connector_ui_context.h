#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// What the 1Password sign-in dialog gives: both texts trimmed.
struct OnePasswordSignIn {
    QString address;
    QString email;
};

// What the Proton Pass login dialog gives: the e-mail trimmed, the password as typed.
struct ProtonPassLogin {
    QString email;
    QString password;
};

// The screen a connector shows its own dialogs on while it connects. The import screen
// implements it; the logic behind the connectors sees only this, so it needs no widgets.
// Every dialog gives nothing when the user cancels or dismisses it, and also once the screen
// is gone.
class ConnectorUiContext {
public:
    virtual ~ConnectorUiContext() = default;

    // Whether the screen that asked is still shown.
    virtual bool isMounted() const = 0;

    // The platform's open dialog for one file of any type: its path, or none.
    virtual QCoro::Task<std::optional<QString>> chooseFile(QString title) = 0;

    // The KeePass master password for the file at path, exactly as typed.
    virtual QCoro::Task<std::optional<QString>> askKeePassPassword(QString path) = 0;

    // The 1Password account address and e-mail.
    virtual QCoro::Task<std::optional<OnePasswordSignIn>> askOnePasswordSignIn() = 0;

    // The Proton Pass account e-mail and password.
    virtual QCoro::Task<std::optional<ProtonPassLogin>> askProtonPassLogin() = 0;
};

} // namespace kelvory
