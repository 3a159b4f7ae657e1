#include "platform/local_auth.h"

namespace kelvory {

QCoro::Task<QStringList> UnavailableLocalAuth::availableBiometrics() {
    co_return QStringList{};
}

QCoro::Task<bool> UnavailableLocalAuth::authenticate(QString, BiometricRequestOptions) {
    throw LocalAuthError("NotAvailable");
    co_return false;
}

std::shared_ptr<LocalAuth> createPlatformLocalAuth() {
    return std::make_shared<UnavailableLocalAuth>();
}

} // namespace kelvory
