/*
 * Keeps one cloud service's OAuth token usable and gives clients shared helpers for requests and
 * JSON replies. connect() signs in and stores the token; accessToken() reads it back and refreshes
 * it when it has expired. The token lives in the CloudTokenStore and not in this object, so each
 * call sees what was stored last.
 */
#include "exchange/cloud/oauth_cloud_client.h"

#include "platform/app_error.h"
#include "platform/json_reader.h"

namespace kelvory {

namespace {
constexpr JsonReader kReply("cloud_reply_invalid");

// A non-empty kept refresh token wins over the one in the reply. Sign-in passes an empty one, so
// there the reply must bring its own. Throwing on a missing part means an incomplete token never
// reaches the store.
CloudToken completeToken(const OAuthTokenReply& reply, const QString& keptRefreshToken) {
    const QString refresh =
        keptRefreshToken.isEmpty() ? reply.refreshToken.value_or(QString()) : keptRefreshToken;
    if (!reply.accessToken || !reply.expiresAt || refresh.isEmpty()) {
        throw AppError(QStringLiteral("oauth_reply_incomplete"),
                       QStringLiteral("the token reply lacks the access token, refresh token or expiry"));
    }
    return CloudToken{*reply.accessToken, refresh, reply.expiresAt->toUtc()};
}
} // namespace

const JsonReader& cloudReply() {
    return kReply;
}

OAuthCloudClient::OAuthCloudClient(CloudProviderType kind, std::shared_ptr<CloudTokenStore> tokens,
                                   std::shared_ptr<OAuthClient> oauth, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<const CloudServiceSettings> settings)
    : m_kind(kind), m_tokens(std::move(tokens)), m_oauth(std::move(oauth)), m_clock(std::move(clock)),
      m_settings(std::move(settings)) {}

QCoro::Task<> OAuthCloudClient::connect() {
    const OAuthTokenReply reply = co_await m_oauth->authorizeWithOAuth(signInRequest());
    co_await m_tokens->storeCloudToken(m_kind, completeToken(reply, QString()));
}

QCoro::Task<> OAuthCloudClient::disconnect() {
    co_await m_tokens->deleteCloudToken(m_kind);
}

QCoro::Task<bool> OAuthCloudClient::isConnected() {
    co_return (co_await m_tokens->readCloudToken(m_kind)).has_value();
}

// Reuses the sign-in request for its client id, endpoint and scopes, adding only the refresh
// token.
QCoro::Task<OAuthTokenReply> OAuthCloudClient::refresh(CloudToken expired) {
    OAuthRequest request = signInRequest();
    request.refreshToken = expired.refreshToken;
    co_return co_await m_oauth->refreshWithOAuth(std::move(request));
}

QCoro::Task<QString> OAuthCloudClient::accessToken() {
    const std::optional<CloudToken> stored = co_await m_tokens->readCloudToken(m_kind);
    if (!stored) {
        throwNotAuthenticated(m_kind);
    }
    if (!isCloudTokenExpired(*stored, m_clock->now())) {
        co_return stored->accessToken;
    }
    const OAuthTokenReply reply = co_await refresh(*stored);
    // A refresh token the service sends back is not kept: the stored one stays valid.
    const CloudToken fresh = completeToken(reply, stored->refreshToken);
    // Stored before it is returned, so the next call finds the new expiry and does not refresh
    // again.
    co_await m_tokens->storeCloudToken(m_kind, fresh);
    co_return fresh.accessToken;
}

// Builds the client on first use and keeps it in the caller's slot. Later calls ignore baseUrl, so
// each address needs its own slot.
HttpClient& OAuthCloudClient::http(const QString& baseUrl, std::unique_ptr<HttpClient>& slot) const {
    if (!slot) {
        HttpClientOptions options;
        options.baseUrl = baseUrl;
        options.connectTimeoutMs = m_settings->connectTimeoutMs;
        options.receiveTimeoutMs = m_settings->receiveTimeoutMs;
        slot = std::make_unique<HttpClient>(std::move(options));
    }
    return *slot;
}

QCoro::Task<nlohmann::json> OAuthCloudClient::jsonOf(HttpClient& client, HttpRequest request) const {
    // Sent outside the try block, so transport errors keep their own code and only decoding errors
    // become an invalid reply.
    const HttpResponse response = co_await client.send(std::move(request));
    try {
        co_return co_await decodeJsonBody(response.body);
    } catch (const AppError& e) {
        throwCloudReplyInvalid(e.message());
    }
}

} // namespace kelvory
