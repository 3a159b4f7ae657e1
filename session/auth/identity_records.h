#pragma once

#include "core/prelogin_response.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kelvory {

// The JSON and text forms of an account's key-derivation parameters.
// Throws AppError "bad_response" when "kdf" or "kdfIterations" is missing or not a number;
// numbers are truncated to integers.
PreloginResponse preloginResponseFromJson(const nlohmann::json& j);
// The four keys in order, absent values as null (also the form of "kdf_info_json").
nlohmann::ordered_json preloginResponseToJson(const PreloginResponse& p);
QString preloginResponseText(const PreloginResponse& p);
bool operator==(const PreloginResponse& a, const PreloginResponse& b);
size_t qHash(const PreloginResponse& p, size_t seed = 0);

// The token endpoint's answer. Its text form never shows the tokens or the key.
struct LoginResponse {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    int expiresIn = 0;
    std::optional<QString> vaultKey; // "Key": the protected user key

    // Throws AppError "bad_response" for a missing required key or a value of another type.
    static LoginResponse fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
    QString toString() const;
    bool operator==(const LoginResponse&) const = default;
};
size_t qHash(const LoginResponse& r, size_t seed = 0);

// A random version-4 UUID in lower case.
QString newDeviceIdentifier();
// The host name, trimmed; "Windows desktop" when there is none.
QString deviceName();

} // namespace kelvory
