// `LocalAuth`: enrolled biometric kinds and a biometric-only check. `FprintdLocalAuth` (the
// platform's, in its own header) asks fprintd on the system bus (`DBUS_SYSTEM_BUS_ADDRESS` when
// set): the default device, the user's enrolled fingers, and a check that claims the device, starts
// a verification and takes only "verify-match" from the claimed device of the name's current owner
// as success; errors, a lost device or owner, the 30 s time-out and a cancel (lock, closed prompt,
// quit) fail it, and the claim is always released. fprintd shows nothing, so the app's
// `FingerprintPrompt` (shell/entry) shows the reason. `UnavailableLocalAuth` reports no kinds and
// refuses every request.
#pragma once

#include "platform/app_error.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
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

// Shows the reason of a running check where the platform has no prompt of its own. The
// returned handle hides it again when it goes; `cancel` ends the check as failed.
using LocalAuthPrompt = std::function<std::shared_ptr<void>(QString reason, std::function<void()> cancel)>;

// The platform's local user authentication.
class LocalAuth {
public:
    virtual ~LocalAuth() = default;
    // The enrolled biometric kinds; empty when there are none.
    virtual QCoro::Task<QStringList> availableBiometrics() = 0;
    // True when the user confirmed; false when cancelled or failed. Throws LocalAuthError
    // when the platform refuses the request.
    virtual QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) = 0;
    // Ends a running check as failed (the vault locked, the window closed); nothing otherwise.
    virtual void cancel() {}
    // Where the platform shows no prompt, the app's own shows the reason.
    virtual void setPrompt(LocalAuthPrompt) {}
};

std::shared_ptr<LocalAuth> createPlatformLocalAuth();

} // namespace kelvory
