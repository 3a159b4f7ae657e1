#pragma once

#include <QString>

#include <optional>

namespace kelvory {

// The "sub" claim of a JWT's payload: the account's user id in an access token. Absent for
// anything that is not three dot-separated parts, a payload that is not base64url, not
// UTF-8 or not a JSON object, and a "sub" that is not a text. The signature is not checked:
// the value only labels what the app sends, it grants nothing.
std::optional<QString> jwtSubject(const QString& token);

} // namespace kelvory
