#pragma once

#include "platform/secure_bytes.h"
#include "session/auth/two_factor_provider.h"

#include <QString>

#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvory {

// The failures of the identity calls that the session tells apart.

// No usable server URL, or the server could not be reached at all.
class ServerUnreachableException : public std::runtime_error {
public:
    ServerUnreachableException() : std::runtime_error("ServerUnreachableException") {}
};

class EndpointNotFoundException : public std::runtime_error {
public:
    explicit EndpointNotFoundException(QString url)
        : std::runtime_error(("EndpointNotFoundException: " + url).toStdString()), m_url(std::move(url)) {}
    const QString& url() const { return m_url; }

private:
    QString m_url;
};

class InvalidCredentialsException : public std::runtime_error {
public:
    InvalidCredentialsException() : std::runtime_error("InvalidCredentialsException") {}
};

class DeviceWipedException : public std::runtime_error {
public:
    DeviceWipedException() : std::runtime_error("DeviceWipedException") {}
};

// The server asks for a second step. Carries what the second step sends again; its text
// form never shows the password hash.
class TwoFactorRequiredException : public std::runtime_error {
public:
    TwoFactorRequiredException(std::vector<TwoFactorProvider> providers, QString email, QString passwordHash,
                               QString deviceIdentifier, std::shared_ptr<const SecureBytes> masterKey = {})
        : std::runtime_error("TwoFactorRequiredException"), m_providers(std::move(providers)),
          m_email(std::move(email)), m_passwordHash(std::move(passwordHash)),
          m_deviceIdentifier(std::move(deviceIdentifier)), m_masterKey(std::move(masterKey)) {}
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
