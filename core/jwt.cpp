/*
 * Takes the "sub" text out of a JWT's middle part, working inwards from the split through
 * base64url, UTF-8 and JSON, and gives nullopt at the first step that does not fit.
 */
#include "core/jwt.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/codecs.h"

#include <nlohmann/json.hpp>

namespace kelvory {

std::optional<QString> jwtSubject(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    // Empty parts count: "a.b." has three and goes on, while "a.b" has two and is refused.
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto bytes = codec::base64UrlDecode(parts[1], codec::Padding::Optional);
    if (!bytes || !codec::isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    nlohmann::json payload;
    try {
        payload =
            parseBoundedJson(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
    } catch (const AppError&) {
        return std::nullopt;
    }
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto sub = payload.find("sub");
    if (sub == payload.end() || !sub->is_string()) {
        return std::nullopt;
    }
    // Not QString::fromStdString, which drops a leading U+FEFF of the value.
    return codec::decodeUtf8(QByteArray::fromStdString(sub->get<std::string>()));
}

} // namespace kelvory
