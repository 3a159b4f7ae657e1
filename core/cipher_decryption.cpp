/*
 * Turns one cipher record into a VaultItem by two routes. Crypto::decryptCipher decrypts the
 * record's texts itself, while itemFromDecryptedJson takes texts a worker has already decrypted
 * and checks their JSON types as it reads them. Both copy the unencrypted fields through
 * fillItemFromRecord and walk the same tables for the card, identity and SSH-key parts, so a field
 * added to a table reaches both. Both catch standard exceptions, log the cipher's id and return
 * nullopt, so one bad cipher does not stop a caller working through a list.
 */
#include "core/cipher_decryption.h"

#include "core/cipher_fields.h"
#include "core/crypto.h"
#include "platform/app_error.h"
#include "platform/json_reader.h"
#include "platform/log.h"

namespace kelvory {

namespace {

const QString kVaultTag = QStringLiteral("Vault");
const QString kUnknownName = QStringLiteral("(unknown)");

// The background path's own map: a value of another type is a fault of that path, and
// the item is left to the placeholder.
constexpr JsonReader kMapRead("decrypted_map_type_error");

OptText optText(const OrderedJson& map, const char* key) {
    return kMapRead.optText(map, key);
}

QString textOrEmpty(const OrderedJson& map, const char* key) {
    return kMapRead.optText(map, key).value_or(QString());
}

// Item is deduced from the table, so callers name no type: kCardTextFields yields an ItemCard.
// Only the camelCase key is read, because the map comes from our own worker and not from the
// server.
template <typename Sync, typename Item, std::size_t N>
Item partFromMap(const OrderedJson& map, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    Item out;
    for (const auto& f : fields) {
        out.*(f.item) = optText(map, f.key);
    }
    return out;
}

// Each field fails on its own: a card whose code does not decrypt still keeps its number and
// leaves only the code absent.
template <typename Sync, typename Item, std::size_t N, typename Decrypt>
Item partFromRecord(const Sync& record, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields,
                    const Decrypt& decrypt) {
    Item out;
    for (const auto& f : fields) {
        out.*(f.item) = decrypt(record.*(f.sync));
    }
    return out;
}

ItemAttachment attachmentFromMap(const OrderedJson& map) {
    kMapRead.object(map, "attachments");
    ItemAttachment out;
    out.id = textOrEmpty(map, "id");
    out.fileName = textOrEmpty(map, "fileName");
    out.size = kMapRead.optInt64(map, "size").value_or(0);
    out.sizeName = textOrEmpty(map, "sizeName");
    optText(map, "url"); // must be a text when present; not kept
    if (const OrderedJson* bytes = kMapRead.optArray(map, "keyBytes")) {
        // Sized from the array up front, so the running index below stays within the buffer.
        SecureBytes key(bytes->size());
        std::size_t i = 0;
        for (const OrderedJson& b : *bytes) {
            // The reader is given the range 0 to 255, so the cast to a byte loses nothing.
            key.data()[i++] = static_cast<std::uint8_t>(kMapRead.integer(&b, "keyBytes", 0, 255));
        }
        // Copies of the item share this one key buffer instead of duplicating key bytes. An empty
        // array gives a non-null pointer to an empty key; an absent one leaves the pointer null.
        out.keyBytes = std::make_shared<const SecureBytes>(std::move(key));
    }
    return out;
}

CustomField customFieldFromMap(const OrderedJson& map) {
    kMapRead.object(map, "fields");
    CustomField out;
    // A field without a type is read as server type 0.
    out.type = customFieldTypeFromServer(kMapRead.optInt(map, "type").value_or(0));
    out.name = optText(map, "name");
    out.value = optText(map, "value");
    out.linkedId = kMapRead.optInt(map, "linkedId");
    return out;
}

} // namespace

namespace {
// A template because the item and its summary are separate types with equally named members. It
// leaves the name unset, since that text is encrypted and each caller has its own fallback for it.
template <typename Out> void fillFromRecord(Out& out, const SyncCipher& cipher) {
    out.id = cipher.id;
    out.type = cipherTypeFromServer(cipher.type);
    out.folderId = cipher.folderId;
    out.organizationId = cipher.organizationId;
    out.collectionIds = cipher.collectionIds;
    out.favorite = cipher.favorite;
    out.reprompt = cipher.reprompt;
    out.revisionDate = serverRevisionDate(cipher.revisionDate);
    out.deletedDate = optionalServerDate(cipher.deletedDate);
}
} // namespace

// The two overloads are what other sources can call; the template itself is local to this one.
void fillItemFromRecord(VaultItem& item, const SyncCipher& cipher) {
    fillFromRecord(item, cipher);
}

void fillItemFromRecord(VaultItemSummary& summary, const SyncCipher& cipher) {
    fillFromRecord(summary, cipher);
}

// The fallback lets the field stay a plain value, so an unreadable date does not cost the whole
// item.
DateTime serverRevisionDate(const QString& text) {
    if (auto parsed = DateTime::parseIso8601(text)) {
        return *parsed;
    }
    return DateTime::localFromFields(1970, 1, 1);
}

std::optional<DateTime> optionalServerDate(const OptString& text) {
    return text ? DateTime::parseIso8601(*text) : std::nullopt;
}

namespace {

// Decrypts one text with the item key; absent for an absent or undecryptable text.
using DecryptText = std::function<OptText(const OptString&)>;

ItemLogin decryptLogin(const SyncLogin& login, const DecryptText& decrypt) {
    ItemLogin out;
    for (const SyncUri& uri : login.uris.value_or(QList<SyncUri>())) {
        // URIs that are absent, empty or undecryptable are dropped, so positions can shift: if the
        // second of three fails, the item holds two and the record's third becomes the item's
        // second.
        if (auto text = decrypt(uri.uri); text && !text->isEmpty()) {
            out.uris << *text;
        }
    }
    out.username = decrypt(login.username);
    out.password = decrypt(login.password);
    out.totp = decrypt(login.totp);
    out.passwordExpiresAt = optionalServerDate(login.passwordExpiresAt);
    return out;
}

ItemCard decryptCard(const SyncCard& card, const DecryptText& decrypt) {
    return partFromRecord(card, kCardTextFields, decrypt);
}

ItemIdentity decryptIdentity(const SyncIdentity& identity, const DecryptText& decrypt) {
    return partFromRecord(identity, kIdentityTextFields, decrypt);
}

ItemSshKey decryptSshKey(const SyncSshKey& sshKey, const DecryptText& decrypt) {
    return partFromRecord(sshKey, kSshKeyTextFields, decrypt);
}

// The attachment keys need the bytes, not a text, so this one takes the byte decryptor too.
QList<ItemAttachment>
decryptAttachments(const QList<SyncAttachment>& attachments, const DecryptText& decrypt,
                   const std::function<std::optional<SecureBytes>(const QString&)>& decryptKey) {
    QList<ItemAttachment> out;
    for (const SyncAttachment& a : attachments) {
        ItemAttachment item;
        item.id = a.id;
        // The id stands in for a name that is absent or does not decrypt, so the attachment can
        // still be told apart.
        item.fileName = decrypt(a.fileName).value_or(a.id);
        if (a.key) {
            // A key that does not unwrap leaves keyBytes null and the attachment stays in the
            // list.
            if (auto key = decryptKey(*a.key)) {
                item.keyBytes = std::make_shared<const SecureBytes>(std::move(*key));
            }
        }
        item.size = a.size;
        item.sizeName = a.sizeName;
        out << item;
    }
    return out;
}

QList<CustomField> decryptCustomFields(const std::optional<QList<SyncField>>& fields,
                                       const DecryptText& decrypt) {
    QList<CustomField> out;
    for (const SyncField& f : fields.value_or(QList<SyncField>())) {
        CustomField field;
        // Set before the value, which is decrypted or copied depending on this type.
        field.type = customFieldTypeFromServer(f.type);
        field.name = decrypt(f.name);
        // A linked field's value names another field; it is kept exactly as sent.
        field.value = field.type == CustomFieldType::linked ? f.value : decrypt(f.value);
        field.linkedId = f.linkedId;
        out << field;
    }
    return out;
}

} // namespace

std::optional<VaultItem> Crypto::decryptCipher(const SyncCipher& cipher) const {
    try {
        const auto itemKey = cipherItemKey(cipher.key, cipher.organizationId);
        if (!itemKey) {
            // Caught by the handler below, so a missing key is logged and returned as nullopt like
            // other failures; the caller does not see the exception.
            throw AppError(QStringLiteral("cipher_key_unavailable"),
                           QStringLiteral("cipher key non disponibile"));
        }
        // Captures the key by reference, so it must not outlive this call. A text that fails gives
        // nullopt here and does not fail the item.
        const DecryptText decrypt = [&](const OptString& text) { return decryptWithKey(text, *itemKey); };

        VaultItem item;
        fillItemFromRecord(item, cipher);
        item.name = decrypt(cipher.name).value_or(kUnknownName);
        item.notes = decrypt(cipher.notes);
        item.tags = cipher.tags;
        // The parts follow what the record holds, not its type, so a part that does not belong to
        // the type is decrypted too.
        if (cipher.login) {
            item.login = decryptLogin(*cipher.login, decrypt);
        }
        if (cipher.card) {
            item.card = decryptCard(*cipher.card, decrypt);
        }
        if (cipher.identity) {
            item.identity = decryptIdentity(*cipher.identity, decrypt);
        }
        if (cipher.sshKey) {
            item.sshKey = decryptSshKey(*cipher.sshKey, decrypt);
        }
        item.attachments = decryptAttachments(cipher.attachments, decrypt, [&](const QString& keyText) {
            return decryptBytesWithKey(keyText, *itemKey);
        });
        item.fields = decryptCustomFields(cipher.fields, decrypt);
        return item;
    } catch (const std::exception& e) {
        logLine(kVaultTag,
                QStringLiteral("cipher decrypt error ") + cipher.id + QStringLiteral(": ") + failureText(e));
        return std::nullopt;
    }
}

// The caller must pair the map with its own record: ids and dates come from the record, texts from
// the map, and the two are not compared.
std::optional<VaultItem> itemFromDecryptedJson(const SyncCipher& cipher, const OrderedJson& decrypted) {
    try {
        kMapRead.object(decrypted, "map");
        VaultItem item;
        fillItemFromRecord(item, cipher);
        // An absent login leaves item.login unset, which differs from a login whose texts are all
        // absent.
        if (const OrderedJson* login = kMapRead.optObject(decrypted, "login")) {
            ItemLogin out;
            out.uris = kMapRead.texts(*login, "uris");
            out.username = optText(*login, "username");
            out.password = optText(*login, "password");
            out.totp = optText(*login, "totp");
            out.passwordExpiresAt = optionalServerDate(optText(*login, "passwordExpiresAt"));
            item.login = std::move(out);
        }
        if (const OrderedJson* card = kMapRead.optObject(decrypted, "card")) {
            item.card = partFromMap(*card, kCardTextFields);
        }
        if (const OrderedJson* sshKey = kMapRead.optObject(decrypted, "sshKey")) {
            item.sshKey = partFromMap(*sshKey, kSshKeyTextFields);
        }
        if (const OrderedJson* identity = kMapRead.optObject(decrypted, "identity")) {
            item.identity = partFromMap(*identity, kIdentityTextFields);
        }
        if (const OrderedJson* fields = kMapRead.optArray(decrypted, "fields")) {
            for (const OrderedJson& f : *fields) {
                item.fields << customFieldFromMap(f);
            }
        }
        if (const OrderedJson* attachments = kMapRead.optArray(decrypted, "attachments")) {
            for (const OrderedJson& a : *attachments) {
                item.attachments << attachmentFromMap(a);
            }
        }
        // The worker's placeholder map passes through here as an ordinary one and gives an item
        // named "(error)"; "(unknown)" is used only when the map has no name.
        item.name = optText(decrypted, "name").value_or(kUnknownName);
        item.notes = optText(decrypted, "notes");
        // An empty tag list in the map means no tags; only a map without the list falls back to
        // the record's tags.
        item.tags = kMapRead.optArray(decrypted, "tags") ? kMapRead.texts(decrypted, "tags") : cipher.tags;
        return item;
    } catch (const std::exception& e) {
        logLine(kVaultTag, QStringLiteral("build from decrypted error ") + cipher.id + QStringLiteral(": ") +
                               failureText(e));
        return std::nullopt;
    }
}

} // namespace kelvory
