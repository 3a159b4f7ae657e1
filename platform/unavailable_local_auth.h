#pragma once

#include "platform/local_auth.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace kelvory {

// A platform without a local-authentication service that can be limited to biometrics: no
// kinds are enrolled and every request is refused, so the callers fall back to the master
// password.
class UnavailableLocalAuth final : public LocalAuth {
public:
    QCoro::Task<QStringList> availableBiometrics() override;
    QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) override;
};

} // namespace kelvory
