#pragma once

#include "platform/local_auth.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>

#include <memory>
#include <optional>

namespace kelvory {

class AuthService;
class SessionSecrets;
class SessionUi;

// Whether an item's re-prompt value protects it: only 1 asks for the master password again;
// every other value a server may send does not. The one rule for every screen and the tray.
bool isRepromptProtected(int reprompt);

// Confirms the person at the keyboard before a sensitive action: biometrics first, then the
// master-password dialog, checked against the stored key material of the current vault mode
// without touching any key store.
class RepromptController {
public:
    // The stored vault mode, as the app reads it.
    using VaultModeReader = std::function<QCoro::Task<std::optional<QString>>()>;

    RepromptController(std::shared_ptr<LocalAuth> localAuth, std::shared_ptr<SessionUi> ui,
                       std::shared_ptr<const SessionSecrets> storage, std::shared_ptr<AuthService> auth,
                       VaultModeReader vaultMode);

    // context: the caller's screen; when it is gone after the biometric step, the answer is
    // false.
    QCoro::Task<bool> verifyUser(QPointer<QObject> context);
    // The gate of a protected action (copy, reveal, edit, open) on an item with this re-prompt
    // value: true at once for an unprotected item, else verifyUser's answer.
    QCoro::Task<bool> verifyUserFor(int reprompt, QPointer<QObject> context);
    QCoro::Task<bool> authenticateBiometric(QString reason);
    QCoro::Task<std::optional<bool>> showMasterPasswordDialog(QPointer<QObject> context);
    QCoro::Task<bool> verifyMasterPassword(QString password);

private:
    std::shared_ptr<LocalAuth> m_localAuth;
    std::shared_ptr<SessionUi> m_ui;
    std::shared_ptr<const SessionSecrets> m_storage;
    std::shared_ptr<AuthService> m_auth;
    VaultModeReader m_vaultMode;
};

extern const Provider<RepromptController> RepromptProvider;

// True when the password gives the stored standalone verifier (Argon2id of password and salt,
// SHA-256 of the first 32 bytes, standard base64). Every failure gives false.
QCoro::Task<bool> verifyStandaloneMasterPassword(QString verifier, QString password, QString salt);

} // namespace kelvory
