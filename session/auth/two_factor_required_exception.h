#pragma once

#include "platform/app_error.h"
#include "platform/secure_bytes.h"
#include "session/auth/two_factor_provider.h"

#include <QString>

#include <memory>
#include <vector>

namespace kelvory {

// A failure of the identity calls that the session tells apart: an AppError with its own code,
// its what() text the kind's name, as the log has always shown it.
//
// The server asks for a second step. Carries what the second step sends again; its text
// form never shows the password hash.
class TwoFactorRequiredException : public AppError {
public:
    TwoFactorRequiredException(std::vector<TwoFactorProvider> providers, QString email, QString passwordHash,
                               QString deviceIdentifier, std::shared_ptr<const SecureBytes> masterKey = {})
        : AppError(QStringLiteral("two_factor_required"), {}, "TwoFactorRequiredException"),
          m_providers(std::move(providers)), m_email(std::move(email)),
          m_passwordHash(std::move(passwordHash)), m_deviceIdentifier(std::move(deviceIdentifier)),
          m_masterKey(std::move(masterKey)) {}
    const std::vector<TwoFactorProvider>& providers() const { return m_providers; }
    const QString& email() const { return m_email; }
    const QString& passwordHash() const { return m_passwordHash; }
    const QString& deviceIdentifier() const { return m_deviceIdentifier; }
    // The master key of the first step, not yet in the key store: it goes there only once
    // the second step is accepted.
    const std::shared_ptr<const SecureBytes>& masterKey() const { return m_masterKey; }

private:
    std::vector<TwoFactorProvider> m_providers;
    QString m_email;
    QString m_passwordHash;
    QString m_deviceIdentifier;
    std::shared_ptr<const SecureBytes> m_masterKey;
};

} // namespace kelvory
