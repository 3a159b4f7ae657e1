#include "platform/bounded_json.h"

#include "platform/app_error.h"

namespace kelvory {

namespace {

// One pass over the text that tracks bracket depth outside strings, so a hostile document
// is refused before the parser builds anything from it. Malformed text is left to the parser.
void checkBounds(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes) {
        throw AppError(QStringLiteral("json_too_large"),
                       QStringLiteral("the JSON text is larger than %1 bytes").arg(limits.maxBytes));
    }
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limits.maxDepth) {
                throw AppError(QStringLiteral("json_too_deep"),
                               QStringLiteral("the JSON nests deeper than %1 levels").arg(limits.maxDepth));
            }
            break;
        case ']':
        case '}':
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
}

template <typename Json> Json parseBounded(std::string_view text, const JsonLimits& limits) {
    checkBounds(text, limits);
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        // Only the position: the parser's own text quotes the input, which may be a secret.
        throw AppError(QStringLiteral("json_invalid"),
                       QStringLiteral("the JSON text is malformed at byte %1").arg(e.byte));
    } catch (const nlohmann::json::exception&) {
        throw AppError(QStringLiteral("json_invalid"), QStringLiteral("the JSON text is malformed"));
    }
}

} // namespace

nlohmann::json parseBoundedJson(std::string_view text, const JsonLimits& limits) {
    return parseBounded<nlohmann::json>(text, limits);
}

nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text, const JsonLimits& limits) {
    return parseBounded<nlohmann::ordered_json>(text, limits);
}

} // namespace kelvory
