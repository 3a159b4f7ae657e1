#include "session/sync/sync_response.h"

#include "core/cipher_fields.h"
#include "platform/app_error.h"

#include <limits>

namespace kelvory {

namespace {

enum class Kind { text, integer, boolean, object, array };

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::text:
        return "text";
    case Kind::integer:
        return "integer";
    case Kind::boolean:
        return "boolean";
    case Kind::object:
        return "object";
    case Kind::array:
        return "array";
    }
    return "value";
}

bool hasKind(const OrderedJson& value, Kind kind) {
    switch (kind) {
    case Kind::text:
        return value.is_string();
    case Kind::integer:
        return value.is_number_integer();
    case Kind::boolean:
        return value.is_boolean();
    case Kind::object:
        return value.is_object();
    case Kind::array:
        return value.is_array();
    }
    return false;
}

// The value under the first spelling unless that is absent or null, else under the second;
// nullptr when neither holds one. A value of another kind fails the whole read.
const OrderedJson* lookup(const OrderedJson& object, const char* first, const char* second, Kind kind) {
    for (const char* key : {first, second}) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) {
            continue;
        }
        if (!hasKind(*it, kind)) {
            throw AppError(QStringLiteral("sync_type_error"), QStringLiteral("%1: expected %2")
                                                                  .arg(QString::fromLatin1(key))
                                                                  .arg(QString::fromLatin1(kindName(kind))));
        }
        return &*it;
    }
    return nullptr;
}

QString textOr(const OrderedJson& o, const char* first, const char* second, const QString& fallback = {}) {
    const OrderedJson* v = lookup(o, first, second, Kind::text);
    return v ? QString::fromStdString(v->get_ref<const std::string&>()) : fallback;
}

OptString optText(const OrderedJson& o, const char* first, const char* second) {
    const OrderedJson* v = lookup(o, first, second, Kind::text);
    return v ? OptString(QString::fromStdString(v->get_ref<const std::string&>())) : std::nullopt;
}

[[noreturn]] void outOfRange(const char* first) {
    throw AppError(QStringLiteral("sync_type_error"),
                   QStringLiteral("%1: integer out of range").arg(QString::fromLatin1(first)));
}

// An integer is taken only when it fits the field: a hostile reply must not turn a huge number
// into a small one (2^32 + 2 into 2) by narrowing.
std::optional<qint64> optInteger(const OrderedJson& o, const char* first, const char* second) {
    const OrderedJson* v = lookup(o, first, second, Kind::integer);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
        outOfRange(first);
    }
    return v->get<qint64>();
}

std::optional<int> optInt(const OrderedJson& o, const char* first, const char* second) {
    const auto v = optInteger(o, first, second);
    if (v && (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())) {
        outOfRange(first);
    }
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

void checked(const OrderedJson& o, const char* first, const char* second, Kind kind) {
    lookup(o, first, second, kind);
}

// Every element of an object list must be an object.
template <typename T, typename F>
std::optional<QList<T>> objectList(const OrderedJson& o, const char* first, const char* second, F read) {
    const OrderedJson* v = lookup(o, first, second, Kind::array);
    if (!v) {
        return std::nullopt;
    }
    QList<T> out;
    out.reserve(static_cast<qsizetype>(v->size()));
    for (const OrderedJson& element : *v) {
        if (!element.is_object()) {
            throw AppError(QStringLiteral("sync_type_error"),
                           QStringLiteral("%1: expected a list of objects").arg(QString::fromLatin1(first)));
        }
        out.append(read(element));
    }
    return out;
}

QStringList textList(const OrderedJson& o, const char* first, const char* second) {
    const OrderedJson* v = lookup(o, first, second, Kind::array);
    QStringList out;
    if (!v) {
        return out;
    }
    for (const OrderedJson& element : *v) {
        if (!element.is_string()) {
            throw AppError(QStringLiteral("sync_type_error"),
                           QStringLiteral("%1: expected a list of texts").arg(QString::fromLatin1(first)));
        }
        out.append(QString::fromStdString(element.get_ref<const std::string&>()));
    }
    return out;
}

SyncOrganization readOrganization(const OrderedJson& o) {
    SyncOrganization out;
    out.id = textOr(o, "Id", "id");
    checked(o, "Name", "name", Kind::text);
    out.key = optText(o, "Key", "key");
    return out;
}

SyncProfile readProfile(const OrderedJson& o) {
    SyncProfile out;
    out.organizations = objectList<SyncOrganization>(o, "Organizations", "organizations", readOrganization)
                            .value_or(QList<SyncOrganization>());
    checked(o, "Id", "id", Kind::text);
    checked(o, "Email", "email", Kind::text);
    out.key = optText(o, "Key", "key");
    out.privateKey = optText(o, "PrivateKey", "privateKey");
    return out;
}

SyncUri readUri(const OrderedJson& o) {
    SyncUri out;
    out.uri = optText(o, "uri", "Uri");
    checked(o, "match", "Match", Kind::integer);
    return out;
}

SyncLogin readLogin(const OrderedJson& o) {
    SyncLogin out;
    out.username = optText(o, "username", "Username");
    out.password = optText(o, "password", "Password");
    out.totp = optText(o, "totp", "Totp");
    out.uris = objectList<SyncUri>(o, "uris", "Uris", readUri);
    out.passwordExpiresAt = optText(o, "passwordExpiresAt", "PasswordExpiresAt");
    return out;
}

template <typename Sync, typename Item, std::size_t N>
Sync readTexts(const OrderedJson& o, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    Sync out;
    for (const auto& f : fields) {
        out.*(f.sync) = optText(o, f.key, f.readerSecond);
    }
    return out;
}

SyncField readField(const OrderedJson& o) {
    SyncField out;
    out.name = optText(o, "name", "Name");
    out.value = optText(o, "value", "Value");
    out.type = optInt(o, "type", "Type");
    out.linkedId = optInt(o, "linkedId", "LinkedId");
    return out;
}

SyncAttachment readAttachment(const OrderedJson& o) {
    SyncAttachment out;
    out.id = textOr(o, "Id", "id");
    out.fileName = textOr(o, "FileName", "fileName");
    out.size = optInteger(o, "Size", "size").value_or(0);
    out.sizeName = textOr(o, "SizeName", "sizeName");
    out.url = textOr(o, "Url", "url");
    out.key = optText(o, "Key", "key");
    return out;
}

SyncCollection readCollection(const OrderedJson& o) {
    return {textOr(o, "Id", "id"), textOr(o, "Name", "name"), textOr(o, "OrganizationId", "organizationId")};
}

SyncFolder readFolder(const OrderedJson& o) {
    return {textOr(o, "id", "Id"), textOr(o, "name", "Name"), textOr(o, "revisionDate", "RevisionDate")};
}

template <typename Sync, typename Item, std::size_t N>
std::optional<Sync> optRecord(const OrderedJson& o, const char* first, const char* second,
                              const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    const OrderedJson* v = lookup(o, first, second, Kind::object);
    return v ? std::optional<Sync>(readTexts(*v, fields)) : std::nullopt;
}

} // namespace

SyncCipher parseSyncCipher(const OrderedJson& o) {
    if (!o.is_object()) {
        throw AppError(QStringLiteral("sync_type_error"), QStringLiteral("cipher: expected object"));
    }
    SyncCipher out;
    if (const OrderedJson* login = lookup(o, "login", "Login", Kind::object)) {
        out.login = readLogin(*login);
    }
    out.card = optRecord(o, "card", "Card", kCardTextFields);
    out.identity = optRecord(o, "identity", "Identity", kIdentityTextFields);
    out.sshKey = optRecord(o, "sshKey", "SshKey", kSshKeyTextFields);
    out.fields = objectList<SyncField>(o, "fields", "Fields", readField);
    out.collectionIds = textList(o, "collectionIds", "CollectionIds");
    out.attachments = objectList<SyncAttachment>(o, "attachments", "Attachments", readAttachment)
                          .value_or(QList<SyncAttachment>());
    out.tags = textList(o, "tags", "Tags");
    out.id = textOr(o, "id", "Id");
    out.key = optText(o, "key", "Key");
    out.type = optInt(o, "type", "Type").value_or(0);
    out.name = textOr(o, "name", "Name");
    out.organizationId = optText(o, "organizationId", "OrganizationId");
    out.folderId = optText(o, "folderId", "FolderId");
    out.notes = optText(o, "notes", "Notes");
    const OrderedJson* favorite = lookup(o, "favorite", "Favorite", Kind::boolean);
    out.favorite = favorite && favorite->get<bool>();
    out.reprompt = optInt(o, "reprompt", "Reprompt").value_or(0);
    out.revisionDate = textOr(o, "revisionDate", "RevisionDate");
    out.deletedDate = optText(o, "deletedDate", "DeletedDate");
    return out;
}

namespace {

// The spelling of the reply's cipher list that both the records and the raw objects come
// from: the first one unless it is absent or null. nullptr when the reply has no list.
const char* cipherListKey(const OrderedJson& o) {
    for (const char* key : {"Ciphers", "ciphers"}) {
        if (lookup(o, key, key, Kind::array)) {
            return key;
        }
    }
    return nullptr;
}

} // namespace

SyncResponse parseSyncResponse(const OrderedJson& o) {
    if (!o.is_object()) {
        throw AppError(QStringLiteral("sync_type_error"), QStringLiteral("SyncResponse: expected object"));
    }
    const OrderedJson* profile = lookup(o, "Profile", "profile", Kind::object);
    if (!profile) {
        QStringList keys;
        for (const auto& [key, value] : o.items()) {
            keys << QString::fromStdString(key);
        }
        throw AppError(QStringLiteral("sync_missing_profile"),
                       QStringLiteral("SyncResponse: missing Profile. Keys: [") +
                           keys.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    SyncResponse out;
    out.profile = readProfile(*profile);
    out.folders = objectList<SyncFolder>(o, "Folders", "folders", readFolder).value_or(QList<SyncFolder>());
    out.collections = objectList<SyncCollection>(o, "Collections", "collections", readCollection)
                          .value_or(QList<SyncCollection>());
    if (const char* key = cipherListKey(o)) {
        out.ciphers = objectList<SyncCipher>(o, key, key, parseSyncCipher).value_or(QList<SyncCipher>());
    }
    return out;
}

SyncReply parseSyncReply(OrderedJson json) {
    SyncReply out;
    out.response = parseSyncResponse(json);
    if (const char* key = cipherListKey(json)) {
        OrderedJson& list = json[key];
        out.rawCiphers.reserve(list.size());
        for (auto& cipher : list) {
            out.rawCiphers.push_back(std::move(cipher));
        }
    }
    return out;
}

} // namespace kelvory
