/*
 * Ids are encoded first, since the request takes its path unchanged; a JSON body is set
 * afterwards.
 */
#include "session/vault/vault_requests.h"

#include "session/server/http_clients.h"

#include <QUrl>

namespace kelvory {

QString pathSegment(const QString& id) {
    // A slash is encoded too: "a/b" gives "a%2Fb", still one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

HttpRequest vaultRequest(const QString& method, const QString& path, const QString& token) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.headers = authOptions(token);
    return r;
}

void setJsonBody(HttpRequest& request, const OrderedJson& body) {
    // Compact output; invalid UTF-8 becomes U+FFFD, where dump's default handler would throw.
    request.body = RawBody{
        QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
        QStringLiteral("application/json")};
}

} // namespace kelvory
