#include "session/auth/token_refresh.h"

#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "session/server/http_clients.h"

namespace kelvory {

QCoro::Task<std::optional<QString>> refreshAccessToken(ProviderContainer& container, QString baseUrl) {
    try {
        std::shared_ptr<const SessionSecrets> storage = container.read(SecureStorageProvider);
        const auto refreshToken = co_await storage->readRefreshToken();
        if (!refreshToken) {
            co_return std::nullopt;
        }
        auto notifier = container.read(ServerConfigProvider);
        // The vault client's limits and certificate policy: a server that accepts and then
        // stalls must end the refresh, or every 401 path would wait for it forever.
        const auto client = createVaultClientWithoutRefresh(notifier->value(), notifier.get());
        HttpRequest grant;
        grant.method = QStringLiteral("POST");
        grant.baseUrl = baseUrl;
        grant.path = QStringLiteral("/identity/connect/token");
        grant.body = FormBody{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                              {QStringLiteral("refresh_token"), *refreshToken},
                              {QStringLiteral("client_id"), QStringLiteral("mobile")},
                              {QStringLiteral("scope"), QStringLiteral("api offline_access")}};
        grant.maxResponseBytes = kSmallReplyLimit;
        grant.deadlineMs = kSmallReplyDeadlineMs;
        HttpResponse response;
        try {
            response = co_await client->send(std::move(grant));
        } catch (const HttpError& e) {
            // The server refused the grant itself: the session was ended there (a password
            // changed, every session logged out). Nothing else is a refusal: an outage keeps
            // the session and its tokens.
            const bool invalidGrant =
                e.status() == 400 && e.response() && e.response()->body.contains("invalid_grant");
            if (invalidGrant || e.status() == 401) {
                throw AppError(QStringLiteral("session_ended"),
                               QStringLiteral("the server ended the session"));
            }
            throw;
        }
        const nlohmann::json j = co_await decodeJsonBody(response.body);
        if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string()) {
            throw AppError(QStringLiteral("bad_response"), QStringLiteral("the answer has no access_token"));
        }
        const QString access = QString::fromStdString(j["access_token"].get<std::string>());
        QString refresh = *refreshToken;
        if (j.contains("refresh_token") && j["refresh_token"].is_string()) {
            refresh = QString::fromStdString(j["refresh_token"].get<std::string>());
        }
        co_await storage->saveTokens(access, refresh);
        co_return access;
    } catch (const AppError& e) {
        logLine(QStringLiteral("VaultRepo"), QStringLiteral("token refresh failed: ") + errorText(e));
        if (e.code() == QLatin1String("session_ended")) {
            throw;
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VaultRepo"), QStringLiteral("token refresh failed: ") + errorText(e));
    }
    co_return std::nullopt;
}

namespace {
QCoro::Task<std::optional<HttpResponse>> refreshAndRetry(ProviderContainer& container, QString baseUrl,
                                                         HttpClient& client, HttpError error) {
    if (error.status() != 401 || error.request().extraFlag(QStringLiteral("_isRetry"))) {
        co_return std::nullopt;
    }
    const std::optional<QString> token = co_await refreshAccessToken(container, baseUrl);
    if (!token) {
        co_return std::nullopt;
    }
    HttpRequest retry = error.request();
    retry.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    retry.extras[QStringLiteral("_isRetry")] = true;
    // Through this client again: its handler sees the marker and passes a second 401 on,
    // and that error replaces the first.
    try {
        HttpResponse response = co_await client.send(std::move(retry));
        co_return response;
    } catch (const HttpError& e) {
        // Refused with a token the server has just issued: the session is not one it keeps.
        if (e.status() == 401) {
            throw AppError(QStringLiteral("session_ended"),
                           QStringLiteral("refused right after a fresh refresh"));
        }
        throw;
    }
}
} // namespace

ErrorInterceptor refreshOnUnauthorized(ProviderContainer& container, QString baseUrl) {
    return [&container, baseUrl](HttpClient& client, const HttpError& error) {
        return refreshAndRetry(container, baseUrl, client, error);
    };
}

std::unique_ptr<HttpClient> createApiClient(ProviderContainer& container) {
    auto notifier = container.read(ServerConfigProvider);
    auto client = createVaultClientWithoutRefresh(notifier->value(), notifier.get());
    client->addErrorInterceptor(refreshOnUnauthorized(container, client->options().baseUrl));
    return client;
}

} // namespace kelvory
