#pragma once

#include <QString>

#include <optional>

namespace kelvory {

// The second-step methods, in this order; each carries the server's provider type number.
enum class TwoFactorProvider { authenticator, email, duo, yubiKey, webAuthn };

int twoFactorProviderId(TwoFactorProvider provider);
std::optional<TwoFactorProvider> twoFactorProviderById(int id);
// "TwoFactorProvider.authenticator" and so on.
QString toString(TwoFactorProvider provider);

} // namespace kelvory
