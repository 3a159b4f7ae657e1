/*
 * Turns raw cipher JSON into decrypted JSON maps, in full or as a short summary. For one cipher it
 * picks the key pair, then walks the object through lookups that accept a camelCase or a
 * capitalised key, decrypting the text it finds. Text that does not decrypt becomes null, while an
 * exception replaces the cipher with a placeholder, so results line up with the input by index.
 * The coroutines at the end run this on worker threads over shared read-only input; a job gets its
 * own copy of the keys, and the coroutine wipes its snapshot after the last job.
 */
#include "core/cipher_batch_decryption.h"

#include "core/cipher_decryption.h"
#include "core/cipher_fields.h"
#include "core/worker_enc_string.h"
#include "platform/codecs.h"
#include "platform/crypto/thread_state.h"
#include "platform/json_reader.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace kelvory {

namespace {

// Any failure here turns the cipher into the placeholder map.
constexpr JsonReader kRead("cipher_json_type_error");

// Changes the first letter only if it is ASCII a to z, whatever the locale: organizationId becomes
// OrganizationId, and an empty key stays empty.
std::string capitalise(std::string_view key) {
    std::string out(key);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') {
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    }
    return out;
}

// One pass over the object for both spellings: absent keys are the common case, and two
// separate finds would scan every key twice.
const OrderedJson* lookup2(const OrderedJson& map, std::string_view key, std::string_view second) {
    // Anything but an object counts as having no keys, which also makes the get_ref below valid.
    if (!map.is_object()) {
        return nullptr;
    }
    // A capitalised match is held back rather than returned, because the camelCase key may still
    // follow and takes precedence. With Name set to A and a later name set to B, the result is B;
    // if name is null it is skipped and the result is A.
    const OrderedJson* fallback = nullptr;
    for (const auto& [k, v] : map.get_ref<const OrderedJson::object_t&>()) {
        if (v.is_null()) {
            continue;
        }
        if (k == key) {
            return &v;
        }
        if (!fallback && k == second) {
            fallback = &v;
        }
    }
    return fallback;
}

// Keys the worker reads, with their capitalised forms computed once.
struct Key {
    // Does not own its characters, so a Key must be built from text that outlives it, such as the
    // literals below.
    std::string_view camel;
    std::string capital;
    explicit Key(std::string_view k) : camel(k), capital(capitalise(k)) {}
};

const OrderedJson* find(const OrderedJson& map, const Key& key) {
    return lookup2(map, key.camel, key.capital);
}

const OrderedJson* findObject(const OrderedJson& map, const Key& key) {
    return kRead.optObject(find(map, key), key.camel);
}

const OrderedJson* findArray(const OrderedJson& map, const Key& key) {
    return kRead.optArray(find(map, key), key.camel);
}

const std::string* findText(const OrderedJson& map, const Key& key) {
    return kRead.optUtf8(find(map, key), key.camel);
}

// Built during static initialisation and const afterwards, so jobs on several threads read them
// without a lock.
const Key kOrganizationId("organizationId"), kKey("key"), kName("name"), kNotes("notes"), kTags("tags"),
    kLogin("login"), kUris("uris"), kUri("uri"), kUsername("username"), kPassword("password"), kTotp("totp"),
    kPasswordExpiresAt("passwordExpiresAt"), kCard("card"), kIdentity("identity"), kSshKey("sshKey"),
    kFields("fields"), kType("type"), kValue("value"), kLinkedId("linkedId"), kAttachments("attachments"),
    kId("id"), kFileName("fileName"), kSize("size"), kSizeName("sizeName"), kUrl("url");

struct Decryptor {
    // Views, not copies: the CipherKeyPair they are taken from has to stay in scope while the
    // Decryptor is used.
    crypto::ByteView enc;
    crypto::ByteView mac;

    // A missing value and one that does not decrypt both come out as JSON null, so one bad field
    // leaves the rest of the cipher readable.
    OrderedJson text(const std::string* value) const {
        if (!value) {
            return nullptr;
        }
        auto plain = decryptStringInWorker(*value, enc, mac);
        return plain ? OrderedJson(std::move(*plain)) : OrderedJson(nullptr);
    }
    OrderedJson textOf(const OrderedJson& map, const Key& key) const { return text(findText(map, key)); }
};

// Each entry of the table gets a key in the result, null when the part lacks it or it does not
// decrypt, so the shape does not depend on the input. The table brings its own capitalised
// spelling, so none is computed here.
template <typename Sync, typename Item, std::size_t N>
OrderedJson partToJson(const OrderedJson& part, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields,
                       const Decryptor& d) {
    OrderedJson out = OrderedJson::object();
    for (const auto& f : fields) {
        out[f.key] = d.text(kRead.optUtf8(lookup2(part, f.key, f.capitalised), f.key));
    }
    return out;
}

// Tags are copied as they stand, without decryption; absent ones give an empty array.
OrderedJson tagsOf(const OrderedJson& raw) {
    const OrderedJson* tags = findArray(raw, kTags);
    return tags ? *tags : OrderedJson::array();
}

// Built from constants alone, so it does not depend on the input that failed. The name (error)
// sets it apart from (unknown), where the rest of the cipher was still read.
OrderedJson errorMap() {
    OrderedJson out = OrderedJson::object();
    out["name"] = "(error)";
    out["notes"] = nullptr;
    out["fields"] = OrderedJson::array();
    out["attachments"] = OrderedJson::array();
    return out;
}

// Carries the keys of a summary rather than those of the full map. Both flags are false because
// nothing could be established about the login.
OrderedJson summaryErrorMap() {
    OrderedJson out = OrderedJson::object();
    out["name"] = "(error)";
    out["firstUri"] = nullptr;
    out["hasPassword"] = false;
    out["hasUsername"] = false;
    return out;
}

// The decrypted name, "(unknown)" when it is absent or does not decrypt.
OrderedJson nameOf(const OrderedJson& raw, const Decryptor& d) {
    OrderedJson name = d.textOf(raw, kName);
    // A name that decrypts to an empty string is not null and stays empty.
    return name.is_null() ? OrderedJson("(unknown)") : name;
}

bool presentNonEmpty(const std::string* text) {
    return text && !text->empty();
}

} // namespace

const OrderedJson* lookupCamelOrCapitalised(const OrderedJson& map, std::string_view key) {
    // The temporary from capitalise lives until lookup2 has returned, and the result points into
    // map, so it stays valid as long as map is not changed.
    return lookup2(map, key, capitalise(key));
}

// An absent or null field is passed on as nullopt, which stays distinct from an empty string. The
// item key is handed over as a view into raw, without a copy.
CipherKeyPair cipherKeysFor(const OrderedJson& raw, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys) {
    const std::string* orgId = findText(raw, kOrganizationId);
    const std::string* itemKey = findText(raw, kKey);
    return cipherKeyPairOf(orgId ? std::optional<QString>(codec::utf8Text(*orgId)) : std::nullopt,
                           itemKey ? std::optional<std::string_view>(*itemKey) : std::nullopt, encKey, macKey,
                           orgKeys);
}

// A section such as login or card appears in the result only if the raw cipher has it, while
// fields and attachments are arrays even when empty. The first exception drops whatever was built
// so far, so the caller gets a finished map or the placeholder, not a mixture.
OrderedJson decryptCipherToJson(const OrderedJson& raw, const SecureBytes& encKey, const SecureBytes& macKey,
                                const OrgKeyMap& orgKeys) {
    try {
        kRead.object(raw, "cipher");
        const CipherKeyPair keys = cipherKeysFor(raw, encKey, macKey, orgKeys);
        const Decryptor d{keys.encKey, keys.macKey};
        OrderedJson out = OrderedJson::object();
        out["name"] = nameOf(raw, d);
        out["notes"] = d.textOf(raw, kNotes);
        out["tags"] = tagsOf(raw);
        if (const OrderedJson* login = findObject(raw, kLogin)) {
            OrderedJson l = OrderedJson::object();
            l["username"] = d.textOf(*login, kUsername);
            l["password"] = d.textOf(*login, kPassword);
            l["totp"] = d.textOf(*login, kTotp);
            OrderedJson uris = OrderedJson::array();
            if (const OrderedJson* list = findArray(*login, kUris)) {
                for (const OrderedJson& u : *list) {
                    kRead.object(u, "uris");
                    OrderedJson uri = d.textOf(u, kUri);
                    // Entries that are empty or do not decrypt are left out, so positions can
                    // differ from the raw list: if the second of three fails, the third moves to
                    // index 1.
                    if (uri.is_string() && !uri.get_ref<const std::string&>().empty()) {
                        uris.push_back(std::move(uri));
                    }
                }
            }
            l["uris"] = std::move(uris);
            // The expiry is copied as it stands, without decryption.
            const std::string* expires = findText(*login, kPasswordExpiresAt);
            l["passwordExpiresAt"] = expires ? OrderedJson(*expires) : OrderedJson(nullptr);
            out["login"] = std::move(l);
        }
        if (const OrderedJson* card = findObject(raw, kCard)) {
            out["card"] = partToJson(*card, kCardTextFields, d);
        }
        if (const OrderedJson* identity = findObject(raw, kIdentity)) {
            out["identity"] = partToJson(*identity, kIdentityTextFields, d);
        }
        if (const OrderedJson* sshKey = findObject(raw, kSshKey)) {
            out["sshKey"] = partToJson(*sshKey, kSshKeyTextFields, d);
        }
        OrderedJson fields = OrderedJson::array();
        if (const OrderedJson* list = findArray(raw, kFields)) {
            for (const OrderedJson& f : *list) {
                kRead.object(f, "fields");
                // A field without a type is read as type 0.
                const int typeNumber = kRead.optInt(find(f, kType), "type").value_or(0);
                OrderedJson field = OrderedJson::object();
                field["name"] = d.textOf(f, kName);
                // A linked field has its value copied without decryption, whatever its JSON type;
                // for the other types the value is decrypted as text.
                if (typeNumber == customFieldTypeNumber(CustomFieldType::linked)) {
                    const OrderedJson* value = find(f, kValue);
                    field["value"] = value ? *value : OrderedJson(nullptr);
                } else {
                    field["value"] = d.textOf(f, kValue);
                }
                field["type"] = typeNumber;
                const OrderedJson* linked = find(f, kLinkedId);
                field["linkedId"] = linked ? *linked : OrderedJson(nullptr);
                fields.push_back(std::move(field));
            }
        }
        out["fields"] = std::move(fields);
        OrderedJson attachments = OrderedJson::array();
        if (const OrderedJson* list = findArray(raw, kAttachments)) {
            for (const OrderedJson& a : *list) {
                kRead.object(a, "attachments");
                OrderedJson att = OrderedJson::object();
                const std::string* id = findText(a, kId);
                // Missing texts become empty strings and a missing size becomes 0, so keyBytes is
                // the one entry of an attachment that can be null.
                att["id"] = id ? *id : std::string();
                OrderedJson fileName = d.textOf(a, kFileName);
                att["fileName"] = fileName.is_null() ? OrderedJson("") : std::move(fileName);
                const OrderedJson* size = find(a, kSize);
                att["size"] = size ? *size : OrderedJson(0);
                const std::string* sizeName = findText(a, kSizeName);
                att["sizeName"] = sizeName ? *sizeName : std::string();
                const std::string* url = findText(a, kUrl);
                att["url"] = url ? *url : std::string();
                const std::string* key = findText(a, kKey);
                // The attachment key is itself encrypted under the cipher's keys. If it is absent
                // or does not decrypt, the attachment stays in the list with null keyBytes.
                std::optional<QByteArray> keyBytes =
                    key ? decryptEncStringInWorker(*key, d.enc, d.mac) : std::optional<QByteArray>();
                if (keyBytes) {
                    OrderedJson bytes = OrderedJson::array();
                    for (char c : *keyBytes) {
                        // The cast through uint8_t keeps bytes from 128 up positive: where char is
                        // signed, 0xFF would otherwise be stored as -1 instead of 255.
                        bytes.push_back(static_cast<int>(static_cast<std::uint8_t>(c)));
                    }
                    // Must follow the loop, which still reads this buffer.
                    wipe(*keyBytes);
                    att["keyBytes"] = std::move(bytes);
                } else {
                    att["keyBytes"] = nullptr;
                }
                attachments.push_back(std::move(att));
            }
        }
        out["attachments"] = std::move(attachments);
        return out;
    } catch (...) {
        // Nothing is rethrown, so one unreadable cipher does not cost the caller the rest of the
        // batch.
        return errorMap();
    }
}

// Decrypts at most two text fields, the name and the first uri. Password and username are tested
// for presence without being decrypted.
OrderedJson decryptCipherSummaryJson(const OrderedJson& raw, const SecureBytes& encKey,
                                     const SecureBytes& macKey, const OrgKeyMap& orgKeys) {
    try {
        kRead.object(raw, "cipher");
        const CipherKeyPair keys = cipherKeysFor(raw, encKey, macKey, orgKeys);
        const Decryptor d{keys.encKey, keys.macKey};
        OrderedJson out = OrderedJson::object();
        out["name"] = nameOf(raw, d);
        OrderedJson firstUri = nullptr;
        bool hasPassword = false;
        bool hasUsername = false;
        if (const OrderedJson* login = findObject(raw, kLogin)) {
            const OrderedJson* uris = findArray(*login, kUris);
            // Just the first entry is looked at. If it is empty or does not decrypt, firstUri
            // stays null and later entries are not tried.
            if (uris && !uris->empty()) {
                const OrderedJson& first = uris->front();
                kRead.object(first, "uris");
                OrderedJson uri = d.textOf(first, kUri);
                if (uri.is_string() && !uri.get_ref<const std::string&>().empty()) {
                    firstUri = std::move(uri);
                }
            }
            // Tests the encrypted text, so the flag is also true for a non-empty password that
            // would not decrypt.
            hasPassword = presentNonEmpty(findText(*login, kPassword));
            hasUsername = presentNonEmpty(findText(*login, kUsername));
        }
        out["firstUri"] = std::move(firstUri);
        out["hasPassword"] = hasPassword;
        out["hasUsername"] = hasUsername;
        out["tags"] = tagsOf(raw);
        return out;
    } catch (...) {
        return summaryErrorMap();
    }
}

// Runs on the calling thread and returns when the whole list is done. Result i belongs to raw[i],
// since a failing cipher still adds its placeholder.
std::vector<OrderedJson> decryptCipherBatch(const SecureBytes& encKey, const SecureBytes& macKey,
                                            const OrgKeyMap& orgKeys, const std::vector<OrderedJson>& raw) {
    std::vector<OrderedJson> out;
    out.reserve(raw.size());
    for (const OrderedJson& cipher : raw) {
        out.push_back(decryptCipherToJson(cipher, encKey, macKey, orgKeys));
    }
    return out;
}

namespace {

using Results = std::shared_ptr<std::vector<OrderedJson>>;
using Shared = std::shared_ptr<const std::vector<OrderedJson>>;

// Starts one worker over raw[start, end) with its own key copies, wiped when it ends. Plain
// functions, not coroutines, build the jobs: g++ 12 mishandles lambdas with moving captures
// inside a coroutine (the capture's buffer is freed twice).
QFuture<Results> startBatch(const WorkerKeySnapshot& keys, Shared raw, std::size_t start, std::size_t end,
                            bool summaries) {
    // The job works on a clone, so wiping it at the end leaves the caller's snapshot usable for
    // the next batch. Through the shared_ptr, copies of the lambda refer to that one clone instead
    // of duplicating the keys.
    auto copy = std::make_shared<WorkerKeySnapshot>(keys.clone());
    return QtConcurrent::run([copy, raw, start, end, summaries]() -> Results {
        // Lives for the whole job, so it is still in place while the last cipher is decrypted.
        const crypto::ThreadCryptoScope cryptoScope;
        auto out = std::make_shared<std::vector<OrderedJson>>();
        out->reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            out->push_back(
                summaries ? decryptCipherSummaryJson((*raw)[i], copy->encKey, copy->macKey, copy->orgKeys)
                          : decryptCipherToJson((*raw)[i], copy->encKey, copy->macKey, copy->orgKeys));
        }
        // Has to wait for the loop, because the decrypt calls read these keys by reference.
        copy->wipe();
        return out;
    });
}

} // namespace

// Keys and raw are taken by value because references could dangle while the coroutine is
// suspended. A batch starts after the one before it has been collected, which keeps the output in
// input order and makes the progress counts rise.
QCoro::Task<std::vector<OrderedJson>>
decryptCiphersInBackground(WorkerKeySnapshot keys, std::vector<OrderedJson> raw,
                           std::function<void(std::size_t done, std::size_t total)> onBatch) {
    const Shared all = std::make_shared<const std::vector<OrderedJson>>(std::move(raw));
    std::vector<OrderedJson> out;
    out.reserve(all->size());
    for (std::size_t start = 0; start < all->size(); start += kDecryptBatchSize) {
        // Trims the last batch. With 250 ciphers and a batch size of, say, 100, the ranges start
        // at 0, 100 and 200, and onBatch receives 100, 200 and 250 as done. Empty input starts no
        // batch and makes no call.
        const std::size_t end = std::min(all->size(), start + kDecryptBatchSize);
        const Results done = co_await startBatch(keys, all, start, end, false);
        for (auto& map : *done) {
            out.push_back(std::move(map));
        }
        if (onBatch) {
            onBatch(end, all->size());
        }
    }
    // Cannot move before the loop, as startBatch clones this snapshot for each batch.
    keys.wipe();
    co_return out;
}

// Handles the entire list in one job, without progress reports. An empty list still starts a job,
// which returns an empty vector.
QCoro::Task<std::vector<OrderedJson>> decryptSummariesInBackground(WorkerKeySnapshot keys,
                                                                   std::vector<OrderedJson> raw) {
    const Shared all = std::make_shared<const std::vector<OrderedJson>>(std::move(raw));
    const Results done = co_await startBatch(keys, all, 0, all->size(), true);
    keys.wipe();
    co_return std::move(*done);
}

} // namespace kelvory
