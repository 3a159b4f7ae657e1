#pragma once

#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The refresh grant: a new access token from the stored refresh token, stored together with
// the refresh token the answer gives (or the old one again). A grant the server refuses
// outright (400 "invalid_grant", or 401) throws AppError "session_ended": the session was
// ended there and retrying cannot mend it. Any other failure (an outage, a time-out, a server
// fault) is logged and gives nothing; nothing is deleted, so the session stays signed in with
// the old tokens.
QCoro::Task<std::optional<QString>> refreshAccessToken(ProviderContainer& container, QString baseUrl);

// The vault client's error handler: a 401 is answered by one refresh and one retry of the
// request with the new token; the retry is never refreshed again, and a 401 to it throws
// AppError "session_ended", as a refused refresh does.
ErrorInterceptor refreshOnUnauthorized(ProviderContainer& container, QString baseUrl);

// A new vault client for one vault call, built from the current server configuration, with
// the token refresh on 401.
std::unique_ptr<HttpClient> createApiClient(ProviderContainer& container);

} // namespace kelvory
