#pragma once

#include "core/secure_storage.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The outside services that create e-mail aliases. The value names are the stored form.
enum class EmailAliasProvider { simplelogin, addy };

QString emailAliasProviderName(EmailAliasProvider provider); // "simplelogin", "addy"
// "EmailAliasProvider." followed by the value name.
QString emailAliasProviderText(EmailAliasProvider provider);
// The stored text back into a provider; anything but the two names is none.
std::optional<EmailAliasProvider> emailAliasProviderFromStored(const std::optional<QString>& stored);
// "SimpleLogin", or addy's web domain with its former name.
QString emailAliasProviderLabel(EmailAliasProvider provider);
// The web domain alone, as the settings' selector shows it.
QString addyDomain();

struct AliasSettings {
    std::optional<EmailAliasProvider> provider;
    std::optional<QString> apiKey;
    bool isConfigured() const { return provider.has_value() && apiKey && !apiKey->isEmpty(); }
    bool operator==(const AliasSettings&) const = default;
};

// Where the two services' APIs answer. The key is sent over https only; plain http is
// accepted for a loopback host, which is where tests run their stand-ins.
struct AliasServiceUrls {
    QString simpleLoginBaseUrl = QStringLiteral("https://app.simplelogin.io");
    QString addyBaseUrl = QStringLiteral("https://app.addy.io");
};
extern const Provider<AliasServiceUrls> aliasServiceUrlsProvider;

// Whether an API key may be sent to this base URL: https, or http to a loopback host.
bool isAcceptableAliasBaseUrl(const QString& baseUrl);

// The alias settings in the secure store: the provider under "email_alias_provider" and the
// API key under "email_alias_api_key". Loading until the first read has ended.
class AliasSettingsNotifier : public QObject {
    Q_OBJECT
public:
    explicit AliasSettingsNotifier(std::shared_ptr<SecureStorage> storage);

    // None while loading.
    const std::optional<AliasSettings>& value() const { return m_value; }
    QCoro::Task<> ready();

    // An empty key deletes the stored one and leaves the settings not configured.
    QCoro::Task<> save(EmailAliasProvider provider, QString apiKey);
    // Stores the provider as the empty text and deletes the key.
    QCoro::Task<> clear();

signals:
    void changed();

private:
    QCoro::Task<> build();
    void setValue(AliasSettings value);

    std::shared_ptr<SecureStorage> m_storage;
    std::optional<AliasSettings> m_value;
};

extern const Provider<AliasSettingsNotifier> aliasSettingsProvider;

struct GeneratedAlias {
    QString email; // never empty
};

// One alias creation request to the chosen service, with the settings fixed when the service
// was made. Failures: AppError "email_alias_not_configured" (before any request),
// "email_alias_insecure_url" (a base URL the key may not go to, before any request),
// "addy_empty_response", "simplelogin_empty_response", and the HTTP client's errors.
class AliasService {
public:
    AliasService(AliasSettings settings, AliasServiceUrls urls);

    const AliasSettings& settings() const { return m_settings; }
    QCoro::Task<GeneratedAlias> generateAlias() const;

private:
    AliasSettings m_settings;
    AliasServiceUrls m_urls;
};

// A service over the settings as they are now (the empty settings while they load).
std::shared_ptr<AliasService> currentAliasService(ProviderContainer& container);

} // namespace kelvory
