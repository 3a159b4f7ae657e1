#pragma once

#include "platform/provider_container.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>

namespace kelvory {

class ServerSettings;

// Where the vault server is and how far to trust its certificate. Immutable; replaced whole.
struct ServerConfig {
    std::optional<QString> internalUrl;
    std::optional<QString> externalUrl;
    int connectTimeoutSeconds = 3;
    int receiveTimeoutSeconds = 10;
    bool allowSelfSignedCerts = false;
    std::optional<QString> pinnedCertSha256; // as typed: colons, blanks, upper case allowed
    std::optional<QString> activeUrl;        // last URL found to work; memory only

    bool operator==(const ServerConfig&) const = default;
    QString toString() const;
    nlohmann::ordered_json toJson() const;

    // activeUrl, else internalUrl, else externalUrl (absent values skipped).
    std::optional<QString> baseUrl() const;
};
size_t qHash(const ServerConfig& config, size_t seed = 0);

// The pin as compared: every ":" and " " removed, lower case.
QString normalizeCertPin(const QString& pin);

// The asynchronous holder of ServerConfig. While it loads (or after a failed load) it has
// no value, and clients then use their defaults.
class ServerConfigNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServerConfigNotifier(std::shared_ptr<const ServerSettings> storage);

    const std::optional<ServerConfig>& value() const { return m_value; }
    bool isLoading() const { return m_loading; }
    // Completes when the first load has ended.
    QCoro::Task<> ready();

    // Stores the addresses (and the pin, where one is given or cleared), then puts them in force.
    // A refused write is thrown, with the settings in force and, as far as the disk allows, the
    // stored ones left as they were.
    QCoro::Task<> saveServerConfig(QString internalUrl, QString externalUrl,
                                   std::optional<QString> pin = std::nullopt, bool clearPin = false);
    void setActiveUrl(const QString& url);
    QCoro::Task<> setAllowSelfSigned(bool flag);

    // Trust on first use while self-signed certificates are allowed without a pin: the first
    // certificate seen becomes the pin (stored as typed pins are), later ones must match it.
    bool trustOnFirstUse(const QString& certificateSha256);

signals:
    void changed();

private:
    QCoro::Task<> build();
    void setValue(std::optional<ServerConfig> value);

    std::shared_ptr<const ServerSettings> m_storage;
    std::optional<ServerConfig> m_value;
    bool m_loading = true;
};

extern const Provider<ServerConfigNotifier> ServerConfigProvider;

} // namespace kelvory
