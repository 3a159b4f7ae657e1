#include "core/cipher_decryption.h"

#include "core/cipher_fields.h"
#include "core/crypto.h"
#include "platform/app_error.h"
#include "platform/log.h"

namespace kelvory {

namespace {

const QString kVaultTag = QStringLiteral("Vault");
const QString kUnknownName = QStringLiteral("(unknown)");

AppError typeError(const char* key) {
    return AppError(QStringLiteral("decrypted_map_type_error"),
                    QStringLiteral("unexpected type for \"%1\"").arg(QString::fromLatin1(key)));
}

const OrderedJson* member(const OrderedJson& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

OptText optText(const OrderedJson& map, const char* key) {
    const OrderedJson* v = member(map, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        throw typeError(key);
    }
    return QString::fromStdString(v->get_ref<const std::string&>());
}

QString textOrEmpty(const OrderedJson& map, const char* key) {
    return optText(map, key).value_or(QString());
}

std::optional<qint64> optInteger(const OrderedJson& map, const char* key) {
    const OrderedJson* v = member(map, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_number_integer()) {
        throw typeError(key);
    }
    return v->get<qint64>();
}

const OrderedJson* optObject(const OrderedJson& map, const char* key) {
    const OrderedJson* v = member(map, key);
    if (v && !v->is_object()) {
        throw typeError(key);
    }
    return v;
}

const OrderedJson* optArray(const OrderedJson& map, const char* key) {
    const OrderedJson* v = member(map, key);
    if (v && !v->is_array()) {
        throw typeError(key);
    }
    return v;
}

QStringList textList(const OrderedJson& array, const char* key) {
    QStringList out;
    for (const OrderedJson& e : array) {
        if (!e.is_string()) {
            throw typeError(key);
        }
        out << QString::fromStdString(e.get_ref<const std::string&>());
    }
    return out;
}

template <typename Sync, typename Item, std::size_t N>
Item partFromMap(const OrderedJson& map, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    Item out;
    for (const auto& f : fields) {
        out.*(f.item) = optText(map, f.key);
    }
    return out;
}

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
    if (!map.is_object()) {
        throw typeError("attachments");
    }
    ItemAttachment out;
    out.id = textOrEmpty(map, "id");
    out.fileName = textOrEmpty(map, "fileName");
    out.size = optInteger(map, "size").value_or(0);
    out.sizeName = textOrEmpty(map, "sizeName");
    optText(map, "url"); // must be a text when present; not kept
    if (const OrderedJson* bytes = optArray(map, "keyBytes")) {
        SecureBytes key(bytes->size());
        std::size_t i = 0;
        for (const OrderedJson& b : *bytes) {
            if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255) {
                throw typeError("keyBytes");
            }
            key.data()[i++] = static_cast<std::uint8_t>(b.get<int>());
        }
        out.keyBytes = std::make_shared<const SecureBytes>(std::move(key));
    }
    return out;
}

CustomField customFieldFromMap(const OrderedJson& map) {
    if (!map.is_object()) {
        throw typeError("fields");
    }
    CustomField out;
    const auto type = optInteger(map, "type").value_or(0);
    out.type = customFieldTypeFromServer(static_cast<int>(type));
    out.name = optText(map, "name");
    out.value = optText(map, "value");
    if (const auto linked = optInteger(map, "linkedId")) {
        out.linkedId = static_cast<int>(*linked);
    }
    return out;
}

void fillFromRecord(VaultItem& item, const SyncCipher& cipher) {
    item.id = cipher.id;
    item.type = cipherTypeFromServer(cipher.type);
    item.folderId = cipher.folderId;
    item.organizationId = cipher.organizationId;
    item.collectionIds = cipher.collectionIds;
    item.favorite = cipher.favorite;
    item.reprompt = cipher.reprompt;
    item.revisionDate = serverRevisionDate(cipher.revisionDate);
    item.deletedDate = optionalServerDate(cipher.deletedDate);
}

} // namespace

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
        item.fileName = decrypt(a.fileName).value_or(a.id);
        if (a.key) {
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
            throw AppError(QStringLiteral("cipher_key_unavailable"),
                           QStringLiteral("cipher key non disponibile"));
        }
        const DecryptText decrypt = [&](const OptString& text) { return decryptWithKey(text, *itemKey); };

        VaultItem item;
        fillFromRecord(item, cipher);
        item.name = decrypt(cipher.name).value_or(kUnknownName);
        item.notes = decrypt(cipher.notes);
        item.tags = cipher.tags;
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

std::optional<VaultItem> itemFromDecryptedJson(const SyncCipher& cipher, const OrderedJson& decrypted) {
    try {
        if (!decrypted.is_object()) {
            throw typeError("map");
        }
        VaultItem item;
        fillFromRecord(item, cipher);
        if (const OrderedJson* login = optObject(decrypted, "login")) {
            ItemLogin out;
            if (const OrderedJson* uris = optArray(*login, "uris")) {
                out.uris = textList(*uris, "uris");
            }
            out.username = optText(*login, "username");
            out.password = optText(*login, "password");
            out.totp = optText(*login, "totp");
            out.passwordExpiresAt = optionalServerDate(optText(*login, "passwordExpiresAt"));
            item.login = std::move(out);
        }
        if (const OrderedJson* card = optObject(decrypted, "card")) {
            item.card = partFromMap(*card, kCardTextFields);
        }
        if (const OrderedJson* sshKey = optObject(decrypted, "sshKey")) {
            item.sshKey = partFromMap(*sshKey, kSshKeyTextFields);
        }
        if (const OrderedJson* identity = optObject(decrypted, "identity")) {
            item.identity = partFromMap(*identity, kIdentityTextFields);
        }
        if (const OrderedJson* fields = optArray(decrypted, "fields")) {
            for (const OrderedJson& f : *fields) {
                item.fields << customFieldFromMap(f);
            }
        }
        if (const OrderedJson* attachments = optArray(decrypted, "attachments")) {
            for (const OrderedJson& a : *attachments) {
                item.attachments << attachmentFromMap(a);
            }
        }
        item.name = optText(decrypted, "name").value_or(kUnknownName);
        item.notes = optText(decrypted, "notes");
        const OrderedJson* tags = optArray(decrypted, "tags");
        item.tags = tags ? textList(*tags, "tags") : cipher.tags;
        return item;
    } catch (const std::exception& e) {
        logLine(kVaultTag, QStringLiteral("build from decrypted error ") + cipher.id + QStringLiteral(": ") +
                               failureText(e));
        return std::nullopt;
    }
}

} // namespace kelvory
