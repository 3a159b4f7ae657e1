#pragma once

#include "core/vault_item.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kelvory {

using OrderedJson = nlohmann::ordered_json;

// The standalone vault's form of one item. Keys come in a fixed order; custom fields
// ("fields"), the SSH-key part ("sshKey") and the identity's "address3" follow the older
// keys and are written only when present, so items without them keep the older form byte
// for byte and older files read unchanged.
OrderedJson itemToJson(const VaultItem& item);
// Compact text (no whitespace) of itemToJson.
std::string itemToJsonText(const VaultItem& item);

// Throws AppError("invalid_item_json") when "id" or "name" is missing or not a string, when
// "type" is not an integer from 0 to 4, or when a present key holds the wrong JSON type.
// A missing or unparsable "revisionDate" reads as `now`.
VaultItem itemFromJson(const OrderedJson& json, DateTime now);

} // namespace kelvory
