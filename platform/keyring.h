#pragma once

#include "platform/secure_bytes.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// Holds one secret in the operating system's keyring (Secret Service on Linux).
class KeyringBackend {
public:
    virtual ~KeyringBackend() = default;
    // nullopt: no entry. Throws AppError "secure_store_unavailable" when no keyring service
    // answers, "secure_store_locked" when access is refused.
    virtual QCoro::Task<std::optional<SecureBytes>> readSecret() = 0;
    virtual QCoro::Task<> writeSecret(const SecureBytes& secret) = 0;
    // Deleting an absent entry succeeds.
    virtual QCoro::Task<> deleteSecret() = 0;
};

// QtKeychain over the Secret Service. Never falls back to a plaintext file.
class QtKeychainBackend final : public KeyringBackend {
public:
    QtKeychainBackend(QString service, QString account);
    QCoro::Task<std::optional<SecureBytes>> readSecret() override;
    QCoro::Task<> writeSecret(const SecureBytes& secret) override;
    QCoro::Task<> deleteSecret() override;

private:
    QString m_service;
    QString m_account;
};

} // namespace kelvory
