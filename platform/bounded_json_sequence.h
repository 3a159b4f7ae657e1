#pragma once

#include "platform/bounded_json.h"

#include <string_view>
#include <vector>

namespace kelvory {

// Parses outside JSON that holds one object or array after another (as a tool prints one
// record at a time), each within the limits of parseBoundedJson; white space may stand
// between them. Anything else between them, or a text that ends inside one, fails with
// AppError "json_invalid"; the other failures are parseBoundedJson's.
std::vector<nlohmann::json> parseBoundedJsonSequence(std::string_view text, const JsonLimits& limits = {});

} // namespace kelvory
