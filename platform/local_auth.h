#pragma once

#include "platform/app_error.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <stdexcept>

namespace kelvory {

// The options every biometric request of the app uses.
struct BiometricRequestOptions {
    bool biometricOnly = true;
    bool stickyAuth = true;
    bool useErrorDialogs = false;
    bool sensitiveTransaction = true;
};

// Refusal of a request the platform cannot serve (such as a check restricted to biometrics).
class LocalAuthError : public AppError {
public:
    explicit LocalAuthError(const std::string& code) : AppError(QString::fromStdString(code), {}, code) {}
};

// The platform's local user authentication.
class LocalAuth {
public:
    virtual ~LocalAuth() = default;
    // The enrolled biometric kinds; empty when there are none.
    virtual QCoro::Task<QStringList> availableBiometrics() = 0;
    // True when the user confirmed; false when cancelled or failed. Throws LocalAuthError
    // when the platform refuses the request.
    virtual QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) = 0;
};

// This desktop platform has no local-authentication service that can be limited to
// biometrics: no kinds are enrolled and every request is refused, so the callers fall back
// to the master password.
class UnavailableLocalAuth final : public LocalAuth {
public:
    QCoro::Task<QStringList> availableBiometrics() override;
    QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) override;
};

std::shared_ptr<LocalAuth> createPlatformLocalAuth();

} // namespace kelvory
