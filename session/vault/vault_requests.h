#pragma once

#include "core/item_json.h"
#include "platform/http_client.h"

#include <QString>

namespace kelvory {

// The request forms the vault's calls share.

// An id as one path segment, percent-encoded.
QString pathSegment(const QString& id);
// A request with the bearer token and the client's headers.
HttpRequest vaultRequest(const QString& method, const QString& path, const QString& token);
// The body as written: the key order of a cipher request is part of its form.
void setJsonBody(HttpRequest& request, const OrderedJson& body);

} // namespace kelvory
