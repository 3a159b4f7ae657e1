#include "core/cipher_batch_decryption.h"

#include "core/cipher_decryption.h"
#include "core/cipher_fields.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/thread_state.h"
#include "platform/json_reader.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <openssl/crypto.h>

namespace kelvory {

namespace {

// Any failure here turns the cipher into the placeholder map.
constexpr JsonReader kRead("cipher_json_type_error");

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
    if (!map.is_object()) {
        return nullptr;
    }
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

const Key kOrganizationId("organizationId"), kKey("key"), kName("name"), kNotes("notes"), kTags("tags"),
    kLogin("login"), kUris("uris"), kUri("uri"), kUsername("username"), kPassword("password"), kTotp("totp"),
    kPasswordExpiresAt("passwordExpiresAt"), kCard("card"), kIdentity("identity"), kSshKey("sshKey"),
    kFields("fields"), kType("type"), kValue("value"), kLinkedId("linkedId"), kAttachments("attachments"),
    kId("id"), kFileName("fileName"), kSize("size"), kSizeName("sizeName"), kUrl("url");

std::optional<int> parseTypePrefix(std::string_view prefix) {
    std::size_t i = 0;
    bool negative = false;
    if (!prefix.empty() && (prefix[0] == '+' || prefix[0] == '-')) {
        negative = prefix[0] == '-';
        i = 1;
    }
    if (i == prefix.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (; i < prefix.size(); ++i) {
        if (prefix[i] < '0' || prefix[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (prefix[i] - '0');
    }
    return negative ? -value : value;
}

struct Decryptor {
    crypto::ByteView enc;
    crypto::ByteView mac;

    OrderedJson text(const std::string* value) const {
        if (!value) {
            return nullptr;
        }
        auto plain = decryptStringInWorker(*value, enc, mac);
        return plain ? OrderedJson(std::move(*plain)) : OrderedJson(nullptr);
    }
    OrderedJson textOf(const OrderedJson& map, const Key& key) const { return text(findText(map, key)); }
};

template <typename Sync, typename Item, std::size_t N>
OrderedJson partToJson(const OrderedJson& part, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields,
                       const Decryptor& d) {
    OrderedJson out = OrderedJson::object();
    for (const auto& f : fields) {
        out[f.key] = d.text(kRead.optUtf8(lookup2(part, f.key, f.capitalised), f.key));
    }
    return out;
}

OrderedJson tagsOf(const OrderedJson& raw) {
    const OrderedJson* tags = findArray(raw, kTags);
    return tags ? *tags : OrderedJson::array();
}

OrderedJson errorMap() {
    OrderedJson out = OrderedJson::object();
    out["name"] = "(error)";
    out["notes"] = nullptr;
    out["fields"] = OrderedJson::array();
    out["attachments"] = OrderedJson::array();
    return out;
}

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
    return name.is_null() ? OrderedJson("(unknown)") : name;
}

bool presentNonEmpty(const std::string* text) {
    return text && !text->empty();
}

} // namespace

const OrderedJson* lookupCamelOrCapitalised(const OrderedJson& map, std::string_view key) {
    return lookup2(map, key, capitalise(key));
}

namespace {

// Decrypts into out (any string-like buffer of chars); false for everything unreadable.
template <typename Buffer>
bool decryptInto(std::string_view text, crypto::ByteView encKey, crypto::ByteView macKey, Buffer& out) {
    if (text.empty()) {
        return false;
    }
    std::string_view rest = text;
    const std::size_t dot = text.find('.');
    if (dot == 1 || dot == 2) {
        const auto type = parseTypePrefix(text.substr(0, dot));
        if (!type || *type == kEncStringRsaType) {
            return false;
        }
        rest = text.substr(dot + 1);
    }
    const std::size_t bar1 = rest.find('|');
    if (bar1 == std::string_view::npos) {
        return false;
    }
    const std::size_t bar2 = rest.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) {
        return false; // no MAC
    }
    const std::size_t bar3 = rest.find('|', bar2 + 1);
    // The three parts decode into one buffer per thread: no allocation per value.
    thread_local std::string scratch;
    if (scratch.size() < rest.size()) {
        scratch.resize(rest.size());
    }
    char* next = scratch.data();
    auto decodePart = [&](std::string_view part) -> std::optional<crypto::ByteView> {
        const auto n = codec::base64DecodeInto(part, {next, part.size() * 3 / 4});
        if (!n) {
            return std::nullopt;
        }
        const crypto::ByteView bytes(reinterpret_cast<const std::uint8_t*>(next), *n);
        next += part.size() * 3 / 4;
        return bytes;
    };
    const auto iv = decodePart(rest.substr(0, bar1));
    const auto data = decodePart(rest.substr(bar1 + 1, bar2 - bar1 - 1));
    const auto mac = decodePart(
        rest.substr(bar2 + 1, bar3 == std::string_view::npos ? std::string_view::npos : bar3 - bar2 - 1));
    if (!iv || !data || !mac) {
        return false;
    }
    const auto computed = crypto::hmacSha256(macKey, {*iv, *data});
    if (!crypto::constantTimeEquals(computed, *mac)) {
        return false;
    }
    if (data->empty() || data->size() % crypto::kAesBlockSize != 0) {
        return false;
    }
    out.resize(data->size());
    crypto::aes256CbcDecryptBlocks(
        encKey, *iv, *data,
        {reinterpret_cast<std::uint8_t*>(out.data()), static_cast<std::size_t>(out.size())});
    const auto size = crypto::pkcs7UnpaddedSize(
        {reinterpret_cast<const std::uint8_t*>(out.data()), static_cast<std::size_t>(out.size())});
    if (!size) {
        return false;
    }
    out.resize(*size);
    return true;
}

// QByteArray takes a qsizetype where std::string takes a size_t.
struct ByteBuffer {
    QByteArray bytes;
    void resize(std::size_t n) { bytes.resize(static_cast<qsizetype>(n)); }
    char* data() { return bytes.data(); }
    std::size_t size() const { return static_cast<std::size_t>(bytes.size()); }
    char operator[](std::size_t i) const { return bytes[static_cast<qsizetype>(i)]; }
};

} // namespace

std::optional<QByteArray> decryptEncStringInWorker(std::string_view text, crypto::ByteView encKey,
                                                   crypto::ByteView macKey) {
    try {
        ByteBuffer out;
        if (!decryptInto(text, encKey, macKey, out)) {
            wipe(out.bytes);
            return std::nullopt;
        }
        return out.bytes;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The strict UTF-8 text into out, a buffer the caller may reuse; false, with out wiped, for
// everything unreadable. Never throws.
bool decryptTextInto(std::string_view text, crypto::ByteView encKey, crypto::ByteView macKey,
                     std::string& out) noexcept {
    try {
        if (decryptInto(text, encKey, macKey, out) &&
            codec::isValidUtf8(QByteArray::fromRawData(out.data(), static_cast<qsizetype>(out.size())))) {
            return true;
        }
    } catch (...) {
    }
    OPENSSL_cleanse(out.data(), out.size());
    return false;
}

} // namespace

std::optional<std::string> decryptStringInWorker(std::string_view text, crypto::ByteView encKey,
                                                 crypto::ByteView macKey) {
    try {
        std::string out;
        if (!decryptTextInto(text, encKey, macKey, out)) {
            return std::nullopt;
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The key pair of a cipher of the organisation (absent: none, or one whose key is not held)
// with the item key text (absent or empty: none): cipherKeysFor over either form of a cipher.
CipherKeyPair keysOf(const std::optional<QString>& organizationId, std::optional<std::string_view> itemKey,
                     const SecureBytes& encKey, const SecureBytes& macKey, const OrgKeyMap& orgKeys) {
    CipherKeyPair base{encKey.span(), macKey.span(), {}};
    const auto org = organizationId ? orgKeys.find(*organizationId) : orgKeys.end();
    if (org != orgKeys.end()) {
        if (org->second.size() < kUserKeySize) {
            throw AppError(QStringLiteral("crypto_failed"),
                           QStringLiteral("organisation key shorter than 64 bytes"));
        }
        base.encKey = org->second.span().subspan(0, 32);
        base.macKey = org->second.span().subspan(32, 32);
    }
    if (!itemKey || itemKey->empty()) {
        return base;
    }
    auto plain = decryptEncStringInWorker(*itemKey, base.encKey, base.macKey);
    if (!plain || plain->size() != static_cast<qsizetype>(kUserKeySize)) {
        if (plain) {
            wipe(*plain);
        }
        throw AppError(QStringLiteral("cipher_key_undecryptable"),
                       QStringLiteral("cipher key non decifrabile"));
    }
    CipherKeyPair own{{}, {}, SecureBytes::fromByteArray(*plain)};
    wipe(*plain);
    own.encKey = own.ownKey.span().subspan(0, 32);
    own.macKey = own.ownKey.span().subspan(32, 32);
    return own;
}

} // namespace

CipherKeyPair cipherKeysFor(const OrderedJson& raw, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys) {
    const std::string* orgId = findText(raw, kOrganizationId);
    const std::string* itemKey = findText(raw, kKey);
    return keysOf(orgId ? std::optional<QString>(codec::utf8Text(*orgId)) : std::nullopt,
                  itemKey ? std::optional<std::string_view>(*itemKey) : std::nullopt, encKey, macKey,
                  orgKeys);
}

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
                    if (uri.is_string() && !uri.get_ref<const std::string&>().empty()) {
                        uris.push_back(std::move(uri));
                    }
                }
            }
            l["uris"] = std::move(uris);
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
                const int typeNumber = kRead.optInt(find(f, kType), "type").value_or(0);
                OrderedJson field = OrderedJson::object();
                field["name"] = d.textOf(f, kName);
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
                std::optional<QByteArray> keyBytes =
                    key ? decryptEncStringInWorker(*key, d.enc, d.mac) : std::optional<QByteArray>();
                if (keyBytes) {
                    OrderedJson bytes = OrderedJson::array();
                    for (char c : *keyBytes) {
                        bytes.push_back(static_cast<int>(static_cast<std::uint8_t>(c)));
                    }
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
        return errorMap();
    }
}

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
            if (uris && !uris->empty()) {
                const OrderedJson& first = uris->front();
                kRead.object(first, "uris");
                OrderedJson uri = d.textOf(first, kUri);
                if (uri.is_string() && !uri.get_ref<const std::string&>().empty()) {
                    firstUri = std::move(uri);
                }
            }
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

namespace {

// The record's form of cipherKeysFor.
CipherKeyPair recordKeysFor(const SyncCipher& cipher, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys) {
    const std::string itemKey = cipher.key ? cipher.key->toStdString() : std::string();
    return keysOf(cipher.organizationId, itemKey, encKey, macKey, orgKeys);
}

// Decrypts the record's texts with one cipher's keys; absent where the JSON path gives null.
struct RecordDecryptor {
    crypto::ByteView enc;
    crypto::ByteView mac;

    OptText operator()(const QString& value) const {
        // The encrypted form is ASCII, and the plain text is turned into the item's text at
        // once: both go through one buffer per thread, so a value costs one allocation, its
        // text's. The plain buffer is wiped after each value.
        thread_local std::string encoded;
        thread_local std::string plain;
        if (!asciiInto(value, encoded)) {
            encoded = value.toStdString();
        }
        OptText text;
        if (decryptTextInto(encoded, enc, mac, plain)) {
            text = codec::utf8Text(plain);
        }
        OPENSSL_cleanse(plain.data(), plain.size());
        return text;
    }

    // The text's bytes when every one of its characters is ASCII.
    static bool asciiInto(const QString& value, std::string& out) {
        const auto size = static_cast<std::size_t>(value.size());
        out.resize(size);
        const QChar* in = value.constData();
        for (std::size_t i = 0; i < size; ++i) {
            const char16_t c = in[i].unicode();
            if (c > 0x7f) {
                return false;
            }
            out[i] = static_cast<char>(c);
        }
        return true;
    }
    OptText operator()(const OptString& value) const { return value ? (*this)(*value) : std::nullopt; }
};

template <typename Sync, typename Item, std::size_t N>
Item partOfRecord(const Sync& part, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields,
                  const RecordDecryptor& d) {
    Item out;
    for (const auto& f : fields) {
        out.*(f.item) = d(part.*(f.sync));
    }
    return out;
}

template <typename Out> void fillRecordFields(Out& out, const SyncCipher& cipher) {
    fillItemFromRecord(out, cipher);
    out.tags = cipher.tags;
}

} // namespace

VaultItemSummary decryptCipherSummary(const SyncCipher& cipher, const SecureBytes& encKey,
                                      const SecureBytes& macKey, const OrgKeyMap& orgKeys) {
    VaultItemSummary s;
    fillRecordFields(s, cipher);
    try {
        const CipherKeyPair keys = recordKeysFor(cipher, encKey, macKey, orgKeys);
        const RecordDecryptor d{keys.encKey, keys.macKey};
        s.name = d(cipher.name).value_or(QStringLiteral("(unknown)"));
        if (cipher.login) {
            if (cipher.login->uris && !cipher.login->uris->isEmpty()) {
                if (OptText uri = d(cipher.login->uris->front().uri); uri && !uri->isEmpty()) {
                    s.firstUri = std::move(uri);
                }
            }
            s.hasPassword = cipher.login->password && !cipher.login->password->isEmpty();
            s.hasUsername = cipher.login->username && !cipher.login->username->isEmpty();
        }
    } catch (...) {
        s.name = QStringLiteral("(error)");
        s.firstUri.reset();
        s.hasPassword = false;
        s.hasUsername = false;
    }
    return s;
}

namespace {

// What the item's decryption tells the summary: whether the record's first URI is the item's
// first (it decrypted to a text that is not empty), and whether its keys failed.
struct ItemOutcome {
    bool firstUriKept = false;
    bool failed = false;
};

VaultItem decryptItemOf(const SyncCipher& cipher, const SecureBytes& encKey, const SecureBytes& macKey,
                        const OrgKeyMap& orgKeys, ItemOutcome& outcome) {
    VaultItem item;
    fillRecordFields(item, cipher);
    try {
        const CipherKeyPair keys = recordKeysFor(cipher, encKey, macKey, orgKeys);
        const RecordDecryptor d{keys.encKey, keys.macKey};
        item.name = d(cipher.name).value_or(QStringLiteral("(unknown)"));
        item.notes = d(cipher.notes);
        if (cipher.login) {
            ItemLogin l;
            l.username = d(cipher.login->username);
            l.password = d(cipher.login->password);
            l.totp = d(cipher.login->totp);
            if (cipher.login->uris) {
                for (const SyncUri& u : *cipher.login->uris) {
                    if (OptText uri = d(u.uri); uri && !uri->isEmpty()) {
                        outcome.firstUriKept = outcome.firstUriKept || &u == &cipher.login->uris->front();
                        l.uris << *uri;
                    }
                }
            }
            l.passwordExpiresAt = optionalServerDate(cipher.login->passwordExpiresAt);
            item.login = std::move(l);
        }
        if (cipher.card) {
            item.card = partOfRecord(*cipher.card, kCardTextFields, d);
        }
        if (cipher.identity) {
            item.identity = partOfRecord(*cipher.identity, kIdentityTextFields, d);
        }
        if (cipher.sshKey) {
            item.sshKey = partOfRecord(*cipher.sshKey, kSshKeyTextFields, d);
        }
        for (const SyncField& f : cipher.fields.value_or(QList<SyncField>())) {
            CustomField field;
            field.type = customFieldTypeFromServer(f.type.value_or(0));
            field.name = d(f.name);
            // A linked field's value names another field; it is kept exactly as sent.
            field.value = field.type == CustomFieldType::linked ? f.value : d(f.value);
            field.linkedId = f.linkedId;
            item.fields << field;
        }
        for (const SyncAttachment& a : cipher.attachments) {
            ItemAttachment att;
            att.id = a.id;
            att.fileName = d(a.fileName).value_or(QString());
            att.size = a.size;
            att.sizeName = a.sizeName;
            if (a.key) {
                if (auto bytes = decryptEncStringInWorker(a.key->toStdString(), keys.encKey, keys.macKey)) {
                    att.keyBytes = std::make_shared<const SecureBytes>(SecureBytes::fromByteArray(*bytes));
                    wipe(*bytes);
                }
            }
            item.attachments << att;
        }
        return item;
    } catch (...) {
        outcome = {.firstUriKept = false, .failed = true};
        VaultItem placeholder;
        fillRecordFields(placeholder, cipher);
        placeholder.name = QStringLiteral("(error)");
        return placeholder;
    }
}

} // namespace

VaultItem decryptCipherItem(const SyncCipher& cipher, const SecureBytes& encKey, const SecureBytes& macKey,
                            const OrgKeyMap& orgKeys) {
    ItemOutcome outcome;
    return decryptItemOf(cipher, encKey, macKey, orgKeys, outcome);
}

DecryptedCipher decryptCipherWhole(const SyncCipher& cipher, const SecureBytes& encKey,
                                   const SecureBytes& macKey, const OrgKeyMap& orgKeys) {
    DecryptedCipher out;
    ItemOutcome outcome;
    out.item = decryptItemOf(cipher, encKey, macKey, orgKeys, outcome);
    if (outcome.failed) {
        // The summary's own rules for a cipher whose keys fail.
        out.summary = decryptCipherSummary(cipher, encKey, macKey, orgKeys);
        return out;
    }
    // The record's fields as the summary reads them, from the item that read them; the list
    // shows a first URI only where the record's first one decrypted to a text, and tells a
    // password and a user name by their encrypted texts.
    VaultItemSummary& s = out.summary;
    s = summarizeItem(out.item);
    if (cipher.login) {
        if (!outcome.firstUriKept) {
            s.firstUri.reset();
        }
        s.hasPassword = cipher.login->password && !cipher.login->password->isEmpty();
        s.hasUsername = cipher.login->username && !cipher.login->username->isEmpty();
    }
    return out;
}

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
    auto copy = std::make_shared<WorkerKeySnapshot>(keys.clone());
    return QtConcurrent::run([copy, raw, start, end, summaries]() -> Results {
        const crypto::ThreadCryptoScope cryptoScope;
        auto out = std::make_shared<std::vector<OrderedJson>>();
        out->reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            out->push_back(
                summaries ? decryptCipherSummaryJson((*raw)[i], copy->encKey, copy->macKey, copy->orgKeys)
                          : decryptCipherToJson((*raw)[i], copy->encKey, copy->macKey, copy->orgKeys));
        }
        copy->wipe();
        return out;
    });
}

} // namespace

QCoro::Task<std::vector<OrderedJson>>
decryptCiphersInBackground(WorkerKeySnapshot keys, std::vector<OrderedJson> raw,
                           std::function<void(std::size_t done, std::size_t total)> onBatch) {
    const Shared all = std::make_shared<const std::vector<OrderedJson>>(std::move(raw));
    std::vector<OrderedJson> out;
    out.reserve(all->size());
    for (std::size_t start = 0; start < all->size(); start += kDecryptBatchSize) {
        const std::size_t end = std::min(all->size(), start + kDecryptBatchSize);
        const Results done = co_await startBatch(keys, all, start, end, false);
        for (auto& map : *done) {
            out.push_back(std::move(map));
        }
        if (onBatch) {
            onBatch(end, all->size());
        }
    }
    keys.wipe();
    co_return out;
}

QCoro::Task<std::vector<OrderedJson>> decryptSummariesInBackground(WorkerKeySnapshot keys,
                                                                   std::vector<OrderedJson> raw) {
    const Shared all = std::make_shared<const std::vector<OrderedJson>>(std::move(raw));
    const Results done = co_await startBatch(keys, all, 0, all->size(), true);
    keys.wipe();
    co_return std::move(*done);
}

} // namespace kelvory
