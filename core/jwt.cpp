#include "core/jwt.h"

#include "platform/codecs.h"

#include <nlohmann/json.hpp>

namespace kelvory {

std::optional<QString> jwtSubject(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto bytes = codec::base64UrlDecode(parts[1], codec::Padding::Optional);
    if (!bytes || !codec::isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    const auto payload = nlohmann::json::parse(bytes->toStdString(), nullptr, false);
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
