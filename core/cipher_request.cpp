/*
 * Builds the JSON body that creates a cipher on the server or updates one, encrypting the item's
 * texts under a single key. An update first has to pass several checks against the cached server
 * copy, because what it sends replaces what the server holds. Values the item does not carry, such
 * as the wrapped key, URI match settings, passkeys and older passwords, are then copied over from
 * the raw JSON of that copy. Problems are thrown as AppError, so a caller gets either a complete
 * request or none.
 */
#include "core/cipher_request.h"

#include "core/cipher_batch_decryption.h"
#include "core/cipher_fields.h"
#include "core/enc_string.h"
#include "platform/app_error.h"
#include "platform/json_reader.h"

#include <algorithm>
#include <map>

namespace kelvory {

namespace {

constexpr std::size_t kHistoryLimit = 5;

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

// The cached server copy, read in either key spelling.
constexpr JsonReader kRequestRead("cipher_request_type_error");

// This and the two readers below first find the value in either spelling, then check its type, so
// a value of the wrong type is an error and is not mistaken for an absent one.
const OrderedJson* objectOf(const OrderedJson& map, const char* key) {
    return kRequestRead.optObject(lookupCamelOrCapitalised(map, key), key);
}

const OrderedJson* arrayOf(const OrderedJson& map, const char* key) {
    return kRequestRead.optArray(lookupCamelOrCapitalised(map, key), key);
}

OptString textOf(const OrderedJson& map, const char* key) {
    return kRequestRead.optText(lookupCamelOrCapitalised(map, key), key);
}

// Copies the value without looking at its type, so whatever the server sent goes back unchanged.
OrderedJson valueOrNull(const OrderedJson& map, const char* key) {
    const OrderedJson* v = lookupCamelOrCapitalised(map, key);
    return v ? *v : OrderedJson(nullptr);
}

// Writes the text unencrypted, for ids and linked values; encrypted texts go through
// encryptOptional in buildCipherRequest.
OrderedJson optionalText(const OptText& text) {
    return text ? OrderedJson(utf8Of(*text)) : OrderedJson(nullptr);
}

OrderedJson textList(const QStringList& list) {
    OrderedJson out = OrderedJson::array();
    for (const QString& s : list) {
        out.push_back(utf8Of(s));
    }
    return out;
}

// The background path's marker of a cipher that did not decrypt at all.
bool isErrorMap(const OrderedJson& map) {
    OrderedJson error = OrderedJson::object();
    error["name"] = "(error)";
    error["notes"] = nullptr;
    error["fields"] = OrderedJson::array();
    error["attachments"] = OrderedJson::array();
    // The whole map must match, so an item that a user named "(error)" is not taken for the marker
    // by its name alone.
    return map == error;
}

// A text of the server's copy that is present but does not open under the item key.
bool textFailed(const OptString& text, const SecureBytes& itemKey, const Crypto& crypto) {
    // Absent and empty texts do not count as failed; otherwise an item without notes could not be
    // saved.
    return text && !text->isEmpty() && !crypto.decryptWithKey(text, itemKey);
}

template <typename Sync, typename Item, std::size_t N>
bool partFailed(const std::optional<Sync>& part, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields,
                const SecureBytes& itemKey, const Crypto& crypto) {
    if (!part) {
        return false;
    }
    // The dereference binds tighter than the member pointer, so this reads (*part).*(f.sync). The
    // search stops at the first field that fails.
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& f) { return textFailed(*part.*(f.sync), itemKey, crypto); });
}

// Every text the request writes anew must have decrypted from the server's copy: a value
// that did not decrypt is shown as absent (a name as "(unknown)"), and saving the item would
// write null or the placeholder over the server's value. A user may call an item "(unknown)"
// or "(error)" themselves, so the displayed values alone decide nothing.
bool anyTextFailed(const SyncCipher& c, const SecureBytes& itemKey, const Crypto& crypto) {
    const auto failed = [&](const OptString& text) { return textFailed(text, itemKey, crypto); };
    if (failed(c.name) || failed(c.notes)) {
        return true;
    }
    if (c.login) {
        if (failed(c.login->username) || failed(c.login->password) || failed(c.login->totp)) {
            return true;
        }
        // A URI that fails is missing from the item's list altogether, so saving would delete it
        // rather than blank it.
        for (const SyncUri& uri : c.login->uris.value_or(QList<SyncUri>())) {
            if (failed(uri.uri)) {
                return true;
            }
        }
    }
    if (partFailed(c.card, kCardTextFields, itemKey, crypto) ||
        partFailed(c.identity, kIdentityTextFields, itemKey, crypto) ||
        partFailed(c.sshKey, kSshKeyTextFields, itemKey, crypto)) {
        return true;
    }
    for (const SyncField& f : c.fields.value_or(QList<SyncField>())) {
        // A linked field's value names another field and is sent as it is.
        const bool linked = customFieldTypeFromServer(f.type) == CustomFieldType::linked;
        if (failed(f.name) || (!linked && failed(f.value))) {
            return true;
        }
    }
    // Attachments are not checked, because the request does not carry them.
    return false;
}

void requireDecryptedCopy(const CachedCipher& cached, const SecureBytes& itemKey, const Crypto& crypto) {
    bool failed = anyTextFailed(cached.cipher, itemKey, crypto);
    if (!failed) {
        // The second test decrypts the raw JSON as a worker would and looks for its placeholder.
        // The snapshot holds key copies, so it is wiped right after this one use; without a
        // snapshot, the first test alone decides.
        if (auto keys = crypto.workerKeySnapshot()) {
            failed = isErrorMap(decryptCipherToJson(cached.raw, keys->encKey, keys->macKey, keys->orgKeys));
            keys->wipe();
        }
    }
    if (failed) {
        throw AppError(QStringLiteral("item_not_decrypted"),
                       QStringLiteral("the server's copy of the item did not decrypt; it is read-only"));
    }
}

// Step 5 of the update: the match value the server holds for each URI text.
std::map<QString, OrderedJson> matchValues(const OrderedJson* rawLogin, const SecureBytes& itemKey,
                                           const Crypto& crypto) {
    // Keyed by plain text because the item keeps URIs without their match values. If the server
    // holds A with match 0 and B with match 1, an item listing B, A sends 1, 0, and an edited or
    // new URI finds nothing and sends null. When a text occurs twice, the later match value wins.
    std::map<QString, OrderedJson> out;
    if (!rawLogin) {
        return out;
    }
    const OrderedJson* uris = arrayOf(*rawLogin, "uris");
    if (!uris) {
        return out;
    }
    for (const OrderedJson& element : *uris) {
        kRequestRead.object(element, "uris");
        if (auto text = crypto.decryptWithKey(textOf(element, "uri"), itemKey)) {
            out[*text] = valueOrNull(element, "match");
        }
    }
    return out;
}

template <typename Sync, typename Item, std::size_t N, typename Encrypt>
OrderedJson partToRequest(const OptionalPart<Item>& part,
                          const std::array<CipherTextFieldOf<Sync, Item>, N>& fields,
                          const Encrypt& encrypt) {
    OrderedJson out = OrderedJson::object();
    for (const auto& f : fields) {
        // An absent part still writes its keys, so a card item without card data sends six nulls.
        out[f.key] = part ? encrypt(*part.*(f.item)) : OrderedJson(nullptr);
    }
    return out;
}

} // namespace

OrderedJson encryptCustomFieldsForRequest(const QList<CustomField>& fields,
                                          const std::function<QString(const QString&)>& encrypt) {
    OrderedJson out = OrderedJson::array();
    for (const CustomField& f : fields) {
        OrderedJson field = OrderedJson::object();
        field["name"] = f.name ? OrderedJson(utf8Of(encrypt(*f.name))) : OrderedJson(nullptr);
        // A linked value goes out as plain text because the decryption side reads it back without
        // decrypting. An absent value becomes null in either case.
        field["value"] = f.type == CustomFieldType::linked || !f.value
                             ? optionalText(f.value)
                             : OrderedJson(utf8Of(encrypt(*f.value)));
        field["type"] = customFieldTypeNumber(f.type);
        field["linkedId"] = f.linkedId ? OrderedJson(*f.linkedId) : OrderedJson(nullptr);
        out.push_back(std::move(field));
    }
    return out;
}

OrderedJson buildCipherRequest(const VaultItem& item, bool forCreate, const CipherRequestInputs& inputs,
                               const Crypto& crypto) {
    // A create ignores a cached copy even if one is given. Past the next check, a null pointer
    // therefore means a create.
    const CachedCipher* cached = forCreate ? nullptr : inputs.cached;
    // Without the server's copy an update would go out in the new-item form: no item key, no
    // revision date, no history or passkeys, and every text under another key than the
    // attachments' one. That strips the item on the server, so it is never sent.
    if (!forCreate && !cached) {
        throw AppError(QStringLiteral("item_not_cached"),
                       QStringLiteral("the server's copy of the item is not loaded; sync and try again"));
    }

    // The cached key is opened below with the item's organisation, which works only while that is
    // still the one the key was wrapped for.
    if (cached && cached->cipher.organizationId != item.organizationId) {
        throw AppError(QStringLiteral("organization_change_unsupported"),
                       QStringLiteral("cambio di organizzazione non supportato"));
    }
    if (cached) {
        kRequestRead.object(cached->raw, "cipher");
    }
    const auto itemKey =
        crypto.cipherItemKey(cached ? cached->cipher.key : std::nullopt, item.organizationId);
    if (!itemKey) {
        throw AppError(QStringLiteral("cipher_key_unavailable"),
                       QStringLiteral("cipher key non disponibile"));
    }
    if (cached) {
        // Runs before the request is built, so placeholders and missing texts are not encrypted
        // over the server's values.
        requireDecryptedCopy(*cached, *itemKey, crypto);
    }
    const auto encrypt = [&](const QString& text) { return encryptStringWithKey(text, *itemKey); };
    // Absent stays null, while a present but empty text is encrypted like any other.
    const auto encryptOptional = [&](const OptText& text) {
        return text ? OrderedJson(utf8Of(encrypt(*text))) : OrderedJson(nullptr);
    };

    const OrderedJson* rawLogin = cached ? objectOf(cached->raw, "login") : nullptr;
    // Empty for a create and for a copy without a login, so the lookups below then give null.
    const std::map<QString, OrderedJson> matches = matchValues(rawLogin, *itemKey, crypto);

    OrderedJson request = OrderedJson::object();
    request["encryptedFor"] = optionalText(inputs.encryptedFor);
    request["type"] = cipherTypeServerNumber(item.type);
    request["name"] = utf8Of(encrypt(item.name));
    request["notes"] = encryptOptional(item.notes);
    request["folderId"] = optionalText(item.folderId);
    request["organizationId"] = optionalText(item.organizationId);
    request["collectionIds"] = textList(item.collectionIds);
    request["favorite"] = item.favorite;
    request["reprompt"] = item.reprompt;
    request["fields"] = encryptCustomFieldsForRequest(item.fields, encrypt);
    request["tags"] = textList(item.tags);

    // Only the part that fits the item's type is sent, even if the item holds others.
    switch (item.type) {
    case CipherType::login: {
        // A login item without login data still sends the part, with null texts and an empty URI
        // list.
        const ItemLogin login = item.login.value_or(ItemLogin{});
        OrderedJson part = OrderedJson::object();
        part["username"] = encryptOptional(login.username);
        part["password"] = encryptOptional(login.password);
        part["totp"] = encryptOptional(login.totp);
        OrderedJson uris = OrderedJson::array();
        for (const QString& uri : login.uris) {
            OrderedJson element = OrderedJson::object();
            element["uri"] = utf8Of(encrypt(uri));
            const auto match = matches.find(uri);
            element["match"] = match == matches.end() ? OrderedJson(nullptr) : match->second;
            uris.push_back(std::move(element));
        }
        part["uris"] = std::move(uris);
        part["passwordExpiresAt"] = login.passwordExpiresAt
                                        ? OrderedJson(utf8Of(login.passwordExpiresAt->toUtc().toIso8601()))
                                        : OrderedJson(nullptr);
        request["login"] = std::move(part);
        break;
    }
    case CipherType::secureNote:
        request["secureNote"] = OrderedJson{{"type", 0}};
        break;
    case CipherType::card:
        request["card"] = partToRequest(item.card, kCardTextFields, encryptOptional);
        break;
    case CipherType::identity:
        request["identity"] = partToRequest(item.identity, kIdentityTextFields, encryptOptional);
        break;
    case CipherType::sshKey:
        request["sshKey"] = partToRequest(item.sshKey, kSshKeyTextFields, encryptOptional);
        break;
    }

    // A create is complete here; the rest carries over data from the server's copy.
    if (!cached) {
        return request;
    }
    const OrderedJson& raw = cached->raw;
    // The texts above were encrypted under this key, so its wrapped form has to go back with them
    // unchanged.
    if (const OrderedJson* key = lookupCamelOrCapitalised(raw, "key")) {
        request["key"] = *key;
    }
    // Sent as the server's own text and not through a parsed date, so its exact form is kept.
    request["lastKnownRevisionDate"] = utf8Of(cached->cipher.revisionDate);

    OrderedJson history = OrderedJson::array();
    if (const OrderedJson* entries = arrayOf(raw, "passwordHistory")) {
        for (const OrderedJson& entry : *entries) {
            kRequestRead.object(entry, "passwordHistory");
            OrderedJson copy = OrderedJson::object();
            // These passwords stay encrypted as they are, which works because the item key has not
            // changed.
            copy["password"] = valueOrNull(entry, "password");
            copy["lastUsedDate"] = valueOrNull(entry, "lastUsedDate");
            history.push_back(std::move(copy));
        }
    }

    // Points into request, so no key may be added to request itself while this is in use, as that
    // could move its values. The history is therefore stored only at the end.
    OrderedJson* requestLogin = request.contains("login") ? &request["login"] : nullptr;
    if (requestLogin && rawLogin) {
        // Copied before the password comparison, which may replace passwordRevisionDate with the
        // current time.
        for (const char* key : {"fido2Credentials", "autofillOnPageLoad", "passwordRevisionDate"}) {
            if (const OrderedJson* v = lookupCamelOrCapitalised(*rawLogin, key)) {
                (*requestLogin)[key] = *v;
            }
        }
    }
    if (rawLogin) {
        const OptString oldText = textOf(*rawLogin, "password");
        const auto oldPassword = crypto.decryptWithKey(oldText, *itemKey);
        const OptText current = item.login ? item.login->password : std::nullopt;
        // Compares plain texts. A removed password counts as a change, as does an item that no
        // longer has a login, while an empty old password leaves no history entry.
        if (oldPassword && !oldPassword->isEmpty() && oldPassword != current) {
            const std::string now = utf8Of(inputs.now.toUtc().toIso8601());
            OrderedJson entry = OrderedJson::object();
            // Reuses the old encrypted text, already under the item key; oldText is present
            // because it decrypted.
            entry["password"] = utf8Of(*oldText);
            entry["lastUsedDate"] = now;
            history.insert(history.begin(), std::move(entry));
            if (requestLogin) {
                (*requestLogin)["passwordRevisionDate"] = now;
            }
        }
    }
    // The replaced password was put in front, so the cut falls on the tail: five stored entries
    // plus a new one make six, and the last is dropped.
    if (history.size() > kHistoryLimit) {
        history.erase(history.begin() + static_cast<std::ptrdiff_t>(kHistoryLimit), history.end());
    }
    // Set on updates even when empty, so the request then holds an empty list and not null.
    request["passwordHistory"] = std::move(history);
    return request;
}

} // namespace kelvory
