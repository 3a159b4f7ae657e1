#include "exchange/proton/proton_api.h"

#include "platform/app_error.h"
#include "platform/secure_url.h"

namespace kelvory {

const Provider<ProtonPassSettings> protonPassSettingsProvider{
    "protonPassSettingsProvider", [](ProviderContainer&) { return std::make_shared<ProtonPassSettings>(); }};

ProtonApiClient::ProtonApiClient(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

ProtonApiClient::~ProtonApiClient() = default;

HttpClient& ProtonApiClient::client() {
    if (!m_client) {
        HttpClientOptions options;
        options.baseUrl = m_baseUrl;
        m_client = std::make_unique<HttpClient>(std::move(options));
    }
    return *m_client;
}

QCoro::Task<nlohmann::json> ProtonApiClient::post(QString path, nlohmann::json body) {
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = std::move(path);
    request.body = std::move(body);
    co_return co_await send(std::move(request), QString());
}

QCoro::Task<nlohmann::json> ProtonApiClient::get(QString path, QString accessToken) {
    HttpRequest request;
    request.path = std::move(path);
    co_return co_await send(std::move(request), std::move(accessToken));
}

QCoro::Task<nlohmann::json> ProtonApiClient::send(HttpRequest request, QString accessToken) {
    if (!isHttpsOrLoopbackUrl(m_baseUrl)) {
        throw AppError(QStringLiteral("proton_insecure_url"),
                       QStringLiteral("the Proton Pass API address is neither https nor a loopback host"));
    }
    if (!accessToken.isEmpty()) {
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    }
    request.followRedirects = false;
    const HttpResponse response = co_await client().send(std::move(request));
    nlohmann::json reply = co_await decodeJsonBody(response.body);
    if (!reply.is_object()) {
        throw AppError(QStringLiteral("proton_reply_invalid"),
                       QStringLiteral("the reply is not a JSON object"));
    }
    co_return reply;
}

} // namespace kelvory
