#pragma once

#include "core/crypto.h"
#include "core/item_json.h"
#include "core/vault_item.h"
#include "session/vault/vault_caches.h"

#include <optional>

namespace kelvory {

// An offline edit as the write queue keeps it: what the user changed, not a request. A request
// sealed when the edit was made would carry the account's keys and the item's revision of that
// moment; after a key rotation, a move into an organisation or a change made elsewhere, it
// would overwrite the server's item with one that no longer opens or that reverts fields the
// user never touched. So the row holds the copy the edit started from and the fields that
// differ from it (in the item's own JSON form, sealed with this device's cache key), and the
// request is built when it is sent, over the server's item as it is then.
//
// Fields are those of itemToJson; the login, card, identity and SSH-key parts are compared key
// by key inside, so an edit of the username does not carry the password it started from.
// Custom fields, URIs and tags go as whole lists.
OrderedJson changedFields(const VaultItem& from, const VaultItem& to);
// `changes` laid over `later` (an object of the same form): later's keys are replaced, its
// parts merged key by key.
void mergeChangedFields(OrderedJson& into, const OrderedJson& later);
// The changed fields laid over `current`, the server's item as it is now; what the user did
// not change keeps current's value, and so do the organisation, collections, attachments,
// trash date and revision, which an edit never changes here.
VaultItem withChangesOver(const VaultItem& current, const OrderedJson& changed);

// The server's copy with the request's encrypted values put in place of its own, as the
// server would keep it before it answers: the offline view shows a queued edit this way.
// Throws AppError as the JSON readers do.
StoredCipher copyWithRequest(const StoredCipher& server, const OrderedJson& request);

// The queue row's payload: {"base": the copy the edit started from, "changed": the fields}.
OrderedJson queuedEditPayload(const VaultItem& startedFrom, const OrderedJson& changed);
// The name the user knows the queued item by: the changed one, else the one it started from.
std::optional<QString> queuedEditName(const OrderedJson& payload);

} // namespace kelvory
