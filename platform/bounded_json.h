#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace kelvory {

// Limits for JSON that comes from the server or from disk. The depth bound keeps the
// recursive copy, compare and dump of a parsed value off the end of the stack; the size
// bound is far above a large vault's sync reply.
struct JsonLimits {
    std::size_t maxDepth = 64;
    std::size_t maxBytes = std::size_t{256} * 1024 * 1024;
};

// Parses outside JSON, checking size and nesting before any value is built. Failures are
// AppError "json_too_large", "json_too_deep" or "json_invalid".
nlohmann::json parseBoundedJson(std::string_view text, const JsonLimits& limits = {});
nlohmann::ordered_json parseBoundedOrderedJson(std::string_view text, const JsonLimits& limits = {});

} // namespace kelvory
