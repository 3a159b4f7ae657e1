#include "platform/bounded_json.h"

#include "platform/app_error.h"
#include "platform/bounded_json_sequence.h"

namespace kelvory {

namespace {

// Calls visit(position, character) for each character of the text outside JSON strings (a
// string's opening quote included), so brackets inside strings never count.
template <typename Visit> void forEachOutsideStrings(std::string_view text, Visit&& visit) {
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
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
        if (c == '"') {
            inString = true;
        }
        visit(i, c);
    }
}

void checkSize(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes) {
        throw AppError(QStringLiteral("json_too_large"),
                       QStringLiteral("the JSON text is larger than %1 bytes").arg(limits.maxBytes));
    }
}

// One pass over the text that tracks bracket depth outside strings, so a hostile document
// is refused before the parser builds anything from it. Malformed text is left to the parser.
void checkBounds(std::string_view text, const JsonLimits& limits) {
    checkSize(text, limits);
    std::size_t depth = 0;
    forEachOutsideStrings(text, [&](std::size_t, char c) {
        if (c == '[' || c == '{') {
            if (++depth > limits.maxDepth) {
                throw AppError(QStringLiteral("json_too_deep"),
                               QStringLiteral("the JSON nests deeper than %1 levels").arg(limits.maxDepth));
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    });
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

std::vector<nlohmann::json> parseBoundedJsonSequence(std::string_view text, const JsonLimits& limits) {
    checkSize(text, limits);
    std::vector<nlohmann::json> values;
    std::size_t start = std::string_view::npos;
    std::size_t depth = 0;
    forEachOutsideStrings(text, [&](std::size_t i, char c) {
        if (start == std::string_view::npos) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                return;
            }
            if (c != '{' && c != '[') {
                throw AppError(QStringLiteral("json_invalid"),
                               QStringLiteral("the JSON text is malformed at byte %1").arg(i));
            }
            start = i;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            values.push_back(parseBounded<nlohmann::json>(text.substr(start, i + 1 - start), limits));
            start = std::string_view::npos;
        }
    });
    if (start != std::string_view::npos) {
        throw AppError(QStringLiteral("json_invalid"), QStringLiteral("the JSON text ends inside a value"));
    }
    return values;
}

} // namespace kelvory
