#pragma once

#include "core/crypto.h"
#include "core/item_json.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"
#include "platform/date_time.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kelvory {

// The server's last copy of one item: its record and the raw JSON object it came from.
struct CachedCipher {
    SyncCipher cipher;
    OrderedJson raw;
};

// What the builder needs besides the item.
struct CipherRequestInputs {
    // Update form only: the server's last copy of the item; the update form is refused
    // without it. The new-item form never reads it.
    const CachedCipher* cached = nullptr;
    // The "sub" claim of the stored access token (jwtSubject), absent without one.
    std::optional<QString> encryptedFor;
    // The time a replaced password is recorded with.
    DateTime now;
};

// The server's cipher request for one item, every secret encrypted under the item's key.
// The update form carries over what this app does not model (the item's own key, the
// password history, passkeys and login flags) from the cached copy, and records a changed
// or cleared password in the history.
//
// Throws AppError:
// - "item_not_cached": the update form without the server's copy (never sent as a new item);
// - "organization_change_unsupported" ("cambio di organizzazione non supportato"): the item's
//   organisation differs from the cached copy's;
// - "cipher_key_unavailable" ("cipher key non disponibile"): no item key;
// - "vault_not_unlocked" ("Vault not unlocked") from the key store;
// - "item_not_decrypted": any text of the cached copy (name, notes, login, URIs, card,
//   identity, SSH key, custom field names and values) does not decrypt under the item key,
//   or the copy does not decrypt as a whole; the item the app shows then holds placeholders
//   ("(unknown)", "(error)", absent values) and sending it would overwrite the server's data;
// - "cipher_request_type_error": a value of the cached object has the wrong JSON type.
OrderedJson buildCipherRequest(const VaultItem& item, bool forCreate, const CipherRequestInputs& inputs,
                               const Crypto& crypto);

// One object per field, in order: "name" encrypted or null, "value" unchanged for a linked
// field or an absent value and encrypted otherwise, "type" and "linkedId" plain.
OrderedJson encryptCustomFieldsForRequest(const QList<CustomField>& fields,
                                          const std::function<QString(const QString&)>& encrypt);

} // namespace kelvory
