#pragma once

#include "platform/http_client.h"
#include "platform/provider_container.h"
#include "session/server/server_config.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace kelvory {

// Applies the server's certificate policy to a client. Without a configuration, or with
// self-signed certificates off and no pin, the platform's verification stays alone. With a
// pin, the leaf certificate's SHA-256 must equal it, whatever the platform says. With
// self-signed allowed and no pin, the first certificate seen is pinned through the notifier
// and later ones must match it.
void applyTlsPolicy(HttpClient& client, const std::optional<ServerConfig>& config,
                    QPointer<ServerConfigNotifier> notifier = {});

// The identity base URL: the configured URL trimmed, without trailing "/". Throws
// ServerUnreachableException when there is none.
// The one form of the server's base URL that every client uses: the configured URL without
// white space around it and without trailing "/"; empty when none is set.
QString normalizedBaseUrl(const std::optional<ServerConfig>& config);
QString identityBaseUrl(const std::optional<ServerConfig>& config);

// A new identity client for one identity call.
std::unique_ptr<HttpClient> createIdentityClient(const QString& baseUrl,
                                                 const std::optional<ServerConfig>& config,
                                                 QPointer<ServerConfigNotifier> notifier = {});

// The vault client's base URL and options without its interceptor (the token refresh is
// added by createApiClient in session/auth/token_refresh.h).
std::unique_ptr<HttpClient> createVaultClientWithoutRefresh(const std::optional<ServerConfig>& config,
                                                            QPointer<ServerConfigNotifier> notifier = {});

// Headers of an authenticated request.
HttpHeaders authOptions(const QString& accessToken);

// The shared API client's error handler: a request that could not reach the internal URL is
// sent once to the external URL; on success that URL becomes the active one.
ErrorInterceptor dualUrlRetryInterceptor(QPointer<ServerConfigNotifier> notifier);

// The shared client of the account services, security checks and migration; rebuilt on
// every change of the server configuration. Hold the shared pointer while a request runs.
class ApiClientHolder : public QObject {
    Q_OBJECT
public:
    explicit ApiClientHolder(std::shared_ptr<ServerConfigNotifier> notifier);
    std::shared_ptr<HttpClient> client() const { return m_client; }

private:
    void rebuild();
    std::shared_ptr<ServerConfigNotifier> m_notifier;
    std::shared_ptr<HttpClient> m_client;
};

extern const Provider<ApiClientHolder> ApiClientProvider;

} // namespace kelvory
