#pragma once

#include "core/secure_storage_views.h"
#include "platform/http_client.h"

#include <QString>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace kelvory {

// The headers of a request made for the signed-in account: the bearer token read from the
// store at each call (so a replaced token is used at once) and the JSON content type. Throws
// AppError "not_authenticated", before anything is sent, when no token is stored.
QCoro::Task<HttpHeaders> loadAuthOptions(std::shared_ptr<const SessionSecrets> storage);

// A request on a path relative to the shared client's base URL.
HttpRequest accountRequest(const QString& method, const QString& path, HttpHeaders headers);

// Sends the request; the reply decoded as JSON, nothing for an empty body.
QCoro::Task<std::optional<nlohmann::json>> sendForJson(std::shared_ptr<HttpClient> client,
                                                       HttpRequest request);

// The value under the first key, else under the second (the server writes either spelling).
const nlohmann::json* eitherKey(const nlohmann::json& object, const char* first, const char* second);

} // namespace kelvory
