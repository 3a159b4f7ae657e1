/*
 * Expresses an edit of a vault item as a JSON object of changed fields, and lays such objects over
 * one another, over an item or over a stored server copy. A difference goes one level deep for the
 * keys in kParts and takes other fields whole. Null marks a value that was taken away, so making,
 * merging and applying a difference must all treat parts and nulls alike.
 */
#include "session/vault/queued_edit.h"

#include "session/sync/sync_response.h"

#include <array>

namespace kelvory {

namespace {

// The parts compared and merged key by key.
constexpr std::array kParts{"login", "card", "identity", "sshKey"};

bool isPart(const std::string& key) {
    return std::find(kParts.begin(), kParts.end(), key) != kParts.end();
}

// Never carried by an edit: the server's own bookkeeping.
bool isBookkeeping(const std::string& key) {
    return key == "id" || key == "revisionDate";
}

// The shared null is static so that the returned reference stays valid; otherwise it points into
// the object, which must outlive it. Callers therefore see an absent key and a null one as equal.
const OrderedJson& valueOrNull(const OrderedJson& object, const std::string& key) {
    static const OrderedJson null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

} // namespace

OrderedJson changedFields(const VaultItem& from, const VaultItem& to) {
    const OrderedJson a = itemToJson(from);
    const OrderedJson b = itemToJson(to);
    OrderedJson changed = OrderedJson::object();
    auto consider = [&](const std::string& key) {
        if (isBookkeeping(key) || changed.contains(key)) {
            return;
        }
        const OrderedJson& before = valueOrNull(a, key);
        const OrderedJson& after = valueOrNull(b, key);
        if (before == after) {
            return;
        }
        // A part is recorded by its differing inner keys: {"a":1,"b":2} edited to {"a":3} gives
        // {"a":3,"b":null}. If either side is no object, the new value is recorded whole.
        if (isPart(key) && before.is_object() && after.is_object()) {
            OrderedJson part = OrderedJson::object();
            for (const auto& [inner, value] : after.items()) {
                if (valueOrNull(before, inner) != value) {
                    part[inner] = value;
                }
            }
            for (const auto& [inner, value] : before.items()) {
                if (!after.contains(inner)) {
                    part[inner] = nullptr;
                }
            }
            changed[key] = std::move(part);
        } else {
            changed[key] = after;
        }
    };
    for (const auto& [key, value] : b.items()) {
        consider(key);
    }
    // The second pass finds fields only the old item has, which are recorded as null.
    for (const auto& [key, value] : a.items()) {
        consider(key);
    }
    return changed;
}

// The later edit wins, inner key by inner key within a part. A key new to the earlier edit starts
// as null and so takes the later value whole. Nulls are kept, since they still have to remove
// something when applied.
void mergeChangedFields(OrderedJson& into, const OrderedJson& later) {
    for (const auto& [key, value] : later.items()) {
        OrderedJson& earlier = into[key];
        if (isPart(key) && earlier.is_object() && value.is_object()) {
            for (const auto& [inner, v] : value.items()) {
                earlier[inner] = v;
            }
        } else {
            earlier = value;
        }
    }
}

VaultItem withChangesOver(const VaultItem& current, const OrderedJson& changed) {
    OrderedJson merged = itemToJson(current);
    for (const auto& [key, value] : changed.items()) {
        if (isBookkeeping(key)) {
            continue;
        }
        // Inner keys the edit doesn't name keep the current item's values, so changes made
        // elsewhere in the same part survive.
        if (isPart(key) && value.is_object()) {
            OrderedJson& part = merged[key];
            if (!part.is_object()) {
                part = OrderedJson::object();
            }
            for (const auto& [inner, v] : value.items()) {
                part[inner] = v;
            }
        } else if (value.is_null() && (isPart(key) || key == "fields")) {
            merged.erase(key);
        } else {
            merged[key] = value;
        }
    }
    // These fields come from the current item whatever the edit holds, so applying it can't move,
    // restore or re-date the item.
    VaultItem item = itemFromJson(merged, current.revisionDate);
    item.id = current.id;
    item.organizationId = current.organizationId;
    item.collectionIds = current.collectionIds;
    item.attachments = current.attachments;
    item.revisionDate = current.revisionDate;
    item.deletedDate = current.deletedDate;
    return item;
}

StoredCipher copyWithRequest(const StoredCipher& server, const OrderedJson& request) {
    OrderedJson copy = server.text.parse();
    for (const auto& [key, value] : request.items()) {
        if (key == "lastKnownRevisionDate" || key == "encryptedFor") {
            continue;
        }
        // The server's copy may spell its keys capitalised; one spelling stays.
        std::string capitalised = key;
        if (!capitalised.empty()) {
            capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
        }
        // For "name" a "Name" in the copy is erased first, so the old value can't linger beside
        // the new one. Only top-level keys are treated so.
        if (capitalised != key) {
            copy.erase(capitalised);
        }
        copy[key] = value;
    }
    QByteArray text = QByteArray::fromStdString(copy.dump());
    // The cipher is read from the final text before that text is moved into the stored copy, so
    // both describe the same bytes.
    const SyncCipher cipher =
        readSyncCipher(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    return StoredCipher::of(cipher, CipherText::whole(std::move(text)));
}

OrderedJson queuedEditPayload(const VaultItem& startedFrom, const OrderedJson& changed) {
    OrderedJson payload = OrderedJson::object();
    payload["base"] = itemToJson(startedFrom);
    payload["changed"] = changed;
    return payload;
}

// A new name wins over the one the edit started from; a missing or non-string name falls through
// to the base, then to nullopt.
std::optional<QString> queuedEditName(const OrderedJson& payload) {
    for (const char* part : {"changed", "base"}) {
        const auto it = payload.find(part);
        if (it != payload.end() && it->is_object()) {
            const auto name = it->find("name");
            if (name != it->end() && name->is_string()) {
                return QString::fromStdString(name->get<std::string>());
            }
        }
    }
    return std::nullopt;
}

} // namespace kelvory
