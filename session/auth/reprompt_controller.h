#pragma once

#include "platform/local_auth.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// Confirms the person at the keyboard before a sensitive action: biometrics first, then the
// master-password dialog, checked against the stored key material of the current vault mode
// without touching any key store.
class RepromptController {
public:
    explicit RepromptController(ProviderContainer& container);

    // context: the caller's screen; when it is gone after the biometric step, the answer is
    // false.
    QCoro::Task<bool> verifyUser(QPointer<QObject> context);
    QCoro::Task<bool> authenticateBiometric(QString reason);
    QCoro::Task<std::optional<bool>> showMasterPasswordDialog(QPointer<QObject> context);
    QCoro::Task<bool> verifyMasterPassword(QString password);

private:
    ProviderContainer& m_container;
    std::shared_ptr<LocalAuth> m_localAuth;
};

extern const Provider<RepromptController> RepromptProvider;

// True when the password gives the stored standalone verifier (Argon2id of password and salt,
// SHA-256 of the first 32 bytes, standard base64). Every failure gives false.
QCoro::Task<bool> verifyStandaloneMasterPassword(QString verifier, QString password, QString salt);

} // namespace kelvory
