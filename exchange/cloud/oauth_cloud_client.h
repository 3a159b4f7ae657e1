#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "exchange/cloud/cloud_token_store.h"
#include "exchange/cloud/oauth_client.h"

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json_reader.h"

#include <memory>

namespace kelvory {

// What the three OAuth storage clients share: the sign-in through the OAuth client, the stored
// token, and a usable access token at the start of every operation (refreshed once it is within
// the refresh margin of its expiry; the stored refresh token is kept).
class OAuthCloudClient : public CloudBackupProvider {
public:
    OAuthCloudClient(CloudProviderType kind, std::shared_ptr<CloudTokenStore> tokens,
                     std::shared_ptr<OAuthClient> oauth, std::shared_ptr<Clock> clock,
                     std::shared_ptr<const CloudServiceSettings> settings);

    CloudProviderType kind() const override { return m_kind; }
    // Fails with "oauth_reply_incomplete" (and stores nothing) when the reply lacks the access
    // token, the refresh token or the expiry.
    QCoro::Task<> connect() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<bool> isConnected() override;

    // The usable access token; "cloud_not_authenticated" when nothing is stored.
    QCoro::Task<QString> accessToken();

protected:
    virtual OAuthRequest signInRequest() const = 0;
    // The new token reply for an expired token; the OAuth client's refresh by default.
    virtual QCoro::Task<OAuthTokenReply> refresh(CloudToken expired);

    // A client for the service with the settings' time-outs, made once.
    HttpClient& http(const QString& baseUrl, std::unique_ptr<HttpClient>& slot) const;
    QCoro::Task<nlohmann::json> jsonOf(HttpClient& client, HttpRequest request) const;

    const CloudServiceSettings& settings() const { return *m_settings; }
    OAuthClient& oauth() const { return *m_oauth; }
    const Clock& clock() const { return *m_clock; }

private:
    CloudProviderType m_kind;
    std::shared_ptr<CloudTokenStore> m_tokens;
    std::shared_ptr<OAuthClient> m_oauth;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<const CloudServiceSettings> m_settings;
};

// The reader of the services' replies: a missing key or a wrong type is "cloud_reply_invalid".
const JsonReader& cloudReply();

} // namespace kelvory
