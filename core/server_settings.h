#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// One view of the secure store (see secure_storage_views.h): SecureStorage implements it.

// How the app reaches its server: the two addresses, the pinned certificate, self-signed
// certificates and the connect time-out.
class ServerSettings {
public:
    virtual ~ServerSettings() = default;

    virtual QCoro::Task<std::optional<QString>> readInternalUrl() const = 0;
    virtual QCoro::Task<std::optional<QString>> readExternalUrl() const = 0;
    virtual QCoro::Task<> writeServerUrls(QString internalUrl, QString externalUrl) const = 0;
    virtual QCoro::Task<std::optional<QString>> readPinnedCertSha256() const = 0;
    virtual QCoro::Task<>
    writePinnedCertSha256(std::optional<QString> pin) const = 0; // absent or empty deletes
    virtual QCoro::Task<bool> readAllowSelfSigned() const = 0;   // true only for "true"
    virtual QCoro::Task<> writeAllowSelfSigned(bool allow) const = 0;
    virtual QCoro::Task<std::optional<int>> readConnectTimeout() const = 0; // whole number, else nothing
};

} // namespace kelvory
