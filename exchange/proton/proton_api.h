#pragma once

#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// Where the Proton Pass API answers (its path is "/api").
struct ProtonPassSettings {
    QString apiBaseUrl = QStringLiteral("https://pass-api.proton.me/api");
};
extern const Provider<ProtonPassSettings> protonPassSettingsProvider;

// The connector's own HTTP client (not the vault server's): JSON bodies, JSON-object
// replies, the bearer token on authenticated requests. The SRP proofs and the tokens go
// over https only (plain http to a loopback host, where tests run their stand-in), and never
// along a redirect: a base URL of another kind fails with "proton_insecure_url" before any
// request.
class ProtonApiClient {
public:
    explicit ProtonApiClient(QString baseUrl);
    ~ProtonApiClient();

    // Unauthenticated.
    QCoro::Task<nlohmann::json> post(QString path, nlohmann::json body);
    QCoro::Task<nlohmann::json> get(QString path, QString accessToken);

private:
    // An empty token sends no Authorization header.
    QCoro::Task<nlohmann::json> send(HttpRequest request, QString accessToken);
    HttpClient& client();

    QString m_baseUrl;
    std::unique_ptr<HttpClient> m_client; // made on first use
};

} // namespace kelvory
