/*
 * Shared steps behind the account's requests: a caller loads its headers, joins them with a method
 * and a path, and sends the result for decoded JSON, whose keys can then be looked up under two
 * spellings.
 */
#include "account/account_requests.h"

#include "platform/app_error.h"
#include "platform/json_reader.h"
#include "session/server/http_clients.h"

namespace kelvory {

QCoro::Task<HttpHeaders> loadAuthOptions(std::shared_ptr<const SessionSecrets> storage) {
    const std::optional<QString> token = co_await storage->readAccessToken();
    if (!token) {
        throw AppError(QStringLiteral("not_authenticated"), QStringLiteral("not_authenticated"));
    }
    co_return authOptions(*token);
}

HttpRequest accountRequest(const QString& method, const QString& path, HttpHeaders headers) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.headers = std::move(headers);
    return r;
}

QCoro::Task<std::optional<nlohmann::json>> sendForJson(std::shared_ptr<HttpClient> client,
                                                       HttpRequest request) {
    const HttpResponse response = co_await client->send(std::move(request));
    // A body of nothing but white space counts as empty too, and is kept away from the JSON
    // decoder.
    if (response.body.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    nlohmann::json parsed = co_await decodeJsonBody(response.body);
    co_return parsed;
}

const nlohmann::json* eitherKey(const nlohmann::json& object, const char* first, const char* second) {
    const nlohmann::json* v = JsonReader::member(object, first);
    // The second key is looked up only when the first lookup gives a null pointer.
    return v ? v : JsonReader::member(object, second);
}

} // namespace kelvory
