#pragma once

#include "platform/http_client.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"

#include <optional>

namespace kelvory::test {

// A GET of the path (or full URL).
inline HttpRequest requestTo(const QString& path) {
    HttpRequest r;
    r.path = path;
    return r;
}

// The HttpError a request ends with, or nothing when it is answered.
inline std::optional<HttpError> httpFailureOf(HttpClient& client, HttpRequest request) {
    return thrownBy<HttpError>([&] { await(client.send(std::move(request))); });
}

} // namespace kelvory::test
