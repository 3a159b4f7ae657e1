#pragma once

#include "core/item_json.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"

#include <optional>

namespace kelvory {

// Builds the item from its record and the plain map the background path made of the same
// cipher (decryptCipherToJson). Absent, logged, when a value of the map has the wrong type.
std::optional<VaultItem> itemFromDecryptedJson(const SyncCipher& cipher, const OrderedJson& decrypted);
// The fields an item and its summary take from their record as they stand: id, type, folder,
// organisation, collections, favourite, re-prompt and the dates.
void fillItemFromRecord(VaultItem& item, const SyncCipher& cipher);
void fillItemFromRecord(VaultItemSummary& summary, const SyncCipher& cipher);

// The revision date of a server item: its ISO-8601 text, or 1970-01-01 00:00 local time.
DateTime serverRevisionDate(const QString& text);
// The ISO-8601 text, absent when absent or unparsable.
std::optional<DateTime> optionalServerDate(const OptString& text);

} // namespace kelvory
