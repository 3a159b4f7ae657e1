#pragma once

#include "platform/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace kelvory {

// What the session asks of the screens. The shell implements it and the app's entry point
// puts its implementation behind SessionUiProvider; the default one dismisses every question.
class SessionUi {
public:
    virtual ~SessionUi() = default;

    using PasswordCheck = std::function<QCoro::Task<bool>(QString password)>;
    // The master-password dialog over the window of `context` (a widget of the asking
    // screen). It stays open while `check` answers false; gives true once it answered true,
    // nothing when the user cancels or `context` is gone.
    virtual QCoro::Task<std::optional<bool>> askMasterPassword(QPointer<QObject> context,
                                                               PasswordCheck check) = 0;
    // The server account's sign-in over the window of `context`, for a screen that needs the
    // account while the home routing offers none (standalone mode): the login form, then the
    // second step when the server asks for it, over the session's own sign-in. True once signed
    // in; false when the user cancelled or `context` is gone. The default one cancels.
    virtual QCoro::Task<bool> signInToServer(QPointer<QObject> context) {
        Q_UNUSED(context);
        co_return false;
    }
    // The reason the re-prompt's biometric check gives, in the language of `context`'s screen.
    virtual QString repromptReason(QPointer<QObject> context) const {
        Q_UNUSED(context);
        return QStringLiteral("Verify with biometrics to access this item");
    }
};

extern const Provider<SessionUi> SessionUiProvider;

// The remote-wipe gate's one check, run when the server says this device was wiped; true
// when it wiped the local data. The default gate has nothing to wipe.
class RemoteWipeGate {
public:
    virtual ~RemoteWipeGate() = default;
    virtual QCoro::Task<bool> checkOnce() = 0;
};

extern const Provider<RemoteWipeGate> RemoteWipeGateProvider;

} // namespace kelvory
