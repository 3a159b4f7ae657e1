#include "session/sync/sync_response.h"

#include "core/cipher_fields.h"
#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/in_parts.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace kelvory {

namespace {

namespace od = simdjson::ondemand;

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

[[noreturn]] void typeError(const QString& message) {
    throw AppError(QStringLiteral("sync_type_error"), message);
}

[[noreturn]] void invalid(const char* what) {
    throw AppError(QStringLiteral("json_invalid"),
                   QStringLiteral("the sync reply is no JSON: %1").arg(QString::fromLatin1(what)));
}

QString qkey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// QString::fromUtf8 would drop a leading byte-order mark, which in a value is content.
QString textOf(std::string_view s) {
    if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return QChar(0xFEFF) + QString::fromUtf8(s.data() + 3, static_cast<qsizetype>(s.size() - 3));
    }
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A JSON number as its text says it: an integer (fits signed or unsigned 64 bits, as the
// JSON library the rest of the app uses reads it) or anything else. Invalid text fails.
struct Number {
    bool integer = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
};

Number readNumber(od::value& v) {
    std::string_view t = v.raw_json_token();
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) {
        t.remove_suffix(1);
    }
    std::size_t i = 0;
    Number n;
    n.negative = i < t.size() && t[i] == '-';
    i += n.negative ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    const std::size_t intStart = i;
    const std::size_t intDigits = digits();
    if (intDigits == 0 || (intDigits > 1 && t[intStart] == '0')) {
        invalid("a malformed number");
    }
    bool fraction = false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        fraction = true;
        if (digits() == 0) {
            invalid("a malformed number");
        }
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        fraction = true;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            invalid("a malformed number");
        }
    }
    if (i != t.size()) {
        invalid("a malformed number");
    }
    if (!fraction) {
        const auto r = std::from_chars(t.data() + intStart, t.data() + intStart + intDigits, n.magnitude);
        const bool fits = r.ec == std::errc() && (!n.negative || n.magnitude <= std::uint64_t{1} << 63);
        n.integer = fits;
    }
    return n;
}

// The nesting of what is being read, counted here since a value that no record takes is
// read level by level, and a cipher's own text is read inside the reply's walk.
thread_local std::size_t t_depth = 0;
constexpr std::size_t kMaxDepth = 64;

class Level {
public:
    Level() {
        if (++t_depth > kMaxDepth) {
            --t_depth;
            throw AppError(QStringLiteral("json_too_deep"));
        }
    }
    ~Level() { --t_depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

// Reads a value that no record takes, to the end, so that a reply is JSON throughout.
void skip(od::value v) {
    const od::json_type type = v.type();
    switch (type) {
    case od::json_type::object: {
        const Level level;
        for (auto field : v.get_object()) {
            (void)field.unescaped_key().value();
            skip(field.value());
        }
        break;
    }
    case od::json_type::array: {
        const Level level;
        for (auto element : v.get_array()) {
            skip(element.value());
        }
        break;
    }
    case od::json_type::string:
        (void)v.get_string().value();
        break;
    case od::json_type::number:
        (void)readNumber(v);
        break;
    case od::json_type::boolean:
        (void)v.get_bool().value();
        break;
    case od::json_type::null:
        if (!v.is_null().value()) {
            invalid("a malformed literal");
        }
        break;
    }
}

bool isNull(od::value& v) {
    if (v.type().value() != od::json_type::null) {
        return false;
    }
    if (!v.is_null().value()) {
        invalid("a malformed literal");
    }
    return true;
}

// What one spelling of a key held. Values are decoded as they are met (On-Demand reads
// forward only) and judged once the object is read, since which spelling counts depends on
// the other one: the first unless it is absent or null. A value of the wrong kind under the
// spelling that counts fails the read; under the other one it is ignored.
template <typename T> struct Slot {
    enum State { absent, null, value, failed } state = absent;
    T data{};
    QString error;
};

template <typename T> Slot<T> failedSlot(QString error) {
    Slot<T> s;
    s.state = Slot<T>::failed;
    s.error = std::move(error);
    return s;
}

template <typename T> Slot<T> wrongKind(od::value v, std::string_view key, Kind kind) {
    skip(v);
    return failedSlot<T>(
        QStringLiteral("%1: expected %2").arg(qkey(key), QString::fromLatin1(kindName(kind))));
}

template <typename T> Slot<T> valueSlot(T data) {
    Slot<T> s;
    s.state = Slot<T>::value;
    s.data = std::move(data);
    return s;
}

template <typename T> Slot<T> nullSlot() {
    Slot<T> s;
    s.state = Slot<T>::null;
    return s;
}

template <typename T> const T* pick(const Slot<T>& first, const Slot<T>& second) {
    for (const Slot<T>* s : {&first, &second}) {
        switch (s->state) {
        case Slot<T>::absent:
        case Slot<T>::null:
            continue;
        case Slot<T>::value:
            return &s->data;
        case Slot<T>::failed:
            typeError(s->error);
        }
    }
    return nullptr;
}

Slot<QString> text(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<QString>();
    }
    if (v.type().value() != od::json_type::string) {
        return wrongKind<QString>(v, key, Kind::text);
    }
    return valueSlot(textOf(v.get_string().value()));
}

Slot<bool> boolean(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<bool>();
    }
    if (v.type().value() != od::json_type::boolean) {
        return wrongKind<bool>(v, key, Kind::boolean);
    }
    return valueSlot(v.get_bool().value());
}

// An integer within signed 64 bits; one beyond it fails once its spelling counts: a hostile
// reply must not turn a huge number into a small one (2^32 + 2 into 2) by narrowing.
Slot<qint64> integer(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<qint64>();
    }
    if (v.type().value() != od::json_type::number) {
        return wrongKind<qint64>(v, key, Kind::integer);
    }
    const Number n = readNumber(v);
    if (!n.integer) {
        return failedSlot<qint64>(QStringLiteral("%1: expected integer").arg(qkey(key)));
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    if (!n.negative && n.magnitude > max) {
        return failedSlot<qint64>(QStringLiteral("%1: integer out of range").arg(qkey(key)));
    }
    return valueSlot(n.negative ? static_cast<qint64>(0 - n.magnitude) : static_cast<qint64>(n.magnitude));
}

std::optional<int> intOf(const Slot<qint64>& first, const Slot<qint64>& second, const char* firstKey) {
    const qint64* v = pick(first, second);
    if (!v) {
        return std::nullopt;
    }
    if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        typeError(QStringLiteral("%1: integer out of range").arg(QString::fromLatin1(firstKey)));
    }
    return static_cast<int>(*v);
}

// The kind checked, the value dropped.
Slot<bool> present(od::value v, std::string_view key, Kind kind) {
    switch (kind) {
    case Kind::text: {
        const Slot<QString> s = text(v, key);
        return s.state == Slot<QString>::failed ? failedSlot<bool>(s.error) : Slot<bool>{};
    }
    case Kind::integer: {
        const Slot<qint64> s = integer(v, key);
        return s.state == Slot<qint64>::failed ? failedSlot<bool>(s.error) : Slot<bool>{};
    }
    default:
        skip(v);
        return {};
    }
}

// A nested record; a failure inside it is kept until its spelling is judged.
template <typename T, typename F> Slot<T> record(od::value v, std::string_view key, F read) {
    if (isNull(v)) {
        return nullSlot<T>();
    }
    if (v.type().value() != od::json_type::object) {
        return wrongKind<T>(v, key, Kind::object);
    }
    od::object o = v.get_object();
    try {
        return valueSlot<T>(read(o));
    } catch (const AppError& e) {
        if (e.code() != QLatin1String("sync_type_error")) {
            throw;
        }
        return failedSlot<T>(e.message());
    }
}

// A list of records: every element must be an object.
template <typename T, typename F> Slot<QList<T>> records(od::value v, std::string_view key, F read) {
    if (isNull(v)) {
        return nullSlot<QList<T>>();
    }
    if (v.type().value() != od::json_type::array) {
        return wrongKind<QList<T>>(v, key, Kind::array);
    }
    QList<T> out;
    std::optional<QString> error;
    const Level level;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (error) {
            skip(e);
            continue;
        }
        if (isNull(e) || e.type().value() != od::json_type::object) {
            skip(e);
            error = QStringLiteral("%1: expected a list of objects").arg(qkey(key));
            continue;
        }
        Slot<T> s = record<T>(e, key, read);
        if (s.state == Slot<T>::failed) {
            error = s.error;
        } else {
            out.append(std::move(s.data));
        }
    }
    return error ? failedSlot<QList<T>>(*error) : valueSlot(std::move(out));
}

Slot<QStringList> texts(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<QStringList>();
    }
    if (v.type().value() != od::json_type::array) {
        return wrongKind<QStringList>(v, key, Kind::array);
    }
    QStringList out;
    bool wrong = false;
    const Level level;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (!wrong && e.type().value() == od::json_type::string) {
            out.append(textOf(e.get_string().value()));
        } else {
            wrong = true;
            skip(e);
        }
    }
    return wrong ? failedSlot<QStringList>(QStringLiteral("%1: expected a list of texts").arg(qkey(key)))
                 : valueSlot(std::move(out));
}

OptString optText(const Slot<QString>& first, const Slot<QString>& second) {
    const QString* v = pick(first, second);
    return v ? OptString(*v) : std::nullopt;
}

QString textOr(const Slot<QString>& first, const Slot<QString>& second) {
    return optText(first, second).value_or(QString());
}

void checked(const Slot<bool>& first, const Slot<bool>& second) {
    (void)pick(first, second);
}

// The slots of a record: one pair per field, its two spellings.
template <typename T> struct Pair {
    Slot<T> first;
    Slot<T> second;
};

// Walks an object's fields, handing each to `on(key, value)`, which returns whether it took
// it; what nobody takes is read through and dropped.
template <typename F> void walk(od::object& o, F on) {
    const Level level;
    for (auto field : o) {
        const std::string_view key = field.unescaped_key().value();
        od::value v = field.value();
        if (!on(key, v)) {
            skip(v);
        }
    }
}

template <typename T, typename R>
bool take(std::string_view key, od::value& v, const char* first, const char* second, Pair<T>& pair, R read) {
    if (key == first) {
        pair.first = read(v, key);
        return true;
    }
    if (key == second) {
        pair.second = read(v, key);
        return true;
    }
    return false;
}

auto asText = [](od::value& v, std::string_view key) { return text(v, key); };
auto asInteger = [](od::value& v, std::string_view key) { return integer(v, key); };
auto asBoolean = [](od::value& v, std::string_view key) { return boolean(v, key); };
auto asTexts = [](od::value& v, std::string_view key) { return texts(v, key); };
auto checkedAs(Kind kind) {
    return [kind](od::value& v, std::string_view key) { return present(v, key, kind); };
}

SyncOrganization readOrganization(od::object& o) {
    Pair<QString> id, key;
    Pair<bool> name;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "Id", "id", id, asText) ||
               take(k, v, "Name", "name", name, checkedAs(Kind::text)) ||
               take(k, v, "Key", "key", key, asText);
    });
    SyncOrganization out;
    out.id = textOr(id.first, id.second);
    checked(name.first, name.second);
    out.key = optText(key.first, key.second);
    return out;
}

SyncProfile readProfile(od::object& o) {
    Pair<QList<SyncOrganization>> organizations;
    Pair<bool> id, email;
    Pair<QString> key, privateKey;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "Organizations", "organizations", organizations,
                    [](od::value& x, std::string_view kk) {
                        return records<SyncOrganization>(x, kk, readOrganization);
                    }) ||
               take(k, v, "Id", "id", id, checkedAs(Kind::text)) ||
               take(k, v, "Email", "email", email, checkedAs(Kind::text)) ||
               take(k, v, "Key", "key", key, asText) ||
               take(k, v, "PrivateKey", "privateKey", privateKey, asText);
    });
    SyncProfile out;
    if (const auto* orgs = pick(organizations.first, organizations.second)) {
        out.organizations = *orgs;
    }
    checked(id.first, id.second);
    checked(email.first, email.second);
    out.key = optText(key.first, key.second);
    out.privateKey = optText(privateKey.first, privateKey.second);
    return out;
}

SyncUri readUri(od::object& o) {
    Pair<QString> uri;
    Pair<bool> match;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "uri", "Uri", uri, asText) ||
               take(k, v, "match", "Match", match, checkedAs(Kind::integer));
    });
    SyncUri out;
    out.uri = optText(uri.first, uri.second);
    checked(match.first, match.second);
    return out;
}

SyncLogin readLogin(od::object& o) {
    Pair<QString> username, password, totp, expires;
    Pair<QList<SyncUri>> uris;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "username", "Username", username, asText) ||
               take(k, v, "password", "Password", password, asText) ||
               take(k, v, "totp", "Totp", totp, asText) ||
               take(k, v, "uris", "Uris", uris,
                    [](od::value& x, std::string_view kk) { return records<SyncUri>(x, kk, readUri); }) ||
               take(k, v, "passwordExpiresAt", "PasswordExpiresAt", expires, asText);
    });
    SyncLogin out;
    out.username = optText(username.first, username.second);
    out.password = optText(password.first, password.second);
    out.totp = optText(totp.first, totp.second);
    if (const auto* list = pick(uris.first, uris.second)) {
        out.uris = *list;
    }
    out.passwordExpiresAt = optText(expires.first, expires.second);
    return out;
}

template <typename Sync, typename Item, std::size_t N>
Sync readTexts(od::object& o, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    std::array<Pair<QString>, N> found;
    walk(o, [&](std::string_view k, od::value& v) {
        for (std::size_t i = 0; i < N; ++i) {
            if (take(k, v, fields[i].key, fields[i].readerSecond, found[i], asText)) {
                return true;
            }
        }
        return false;
    });
    Sync out;
    for (std::size_t i = 0; i < N; ++i) {
        out.*(fields[i].sync) = optText(found[i].first, found[i].second);
    }
    return out;
}

template <typename Sync, typename Item, std::size_t N>
auto asTextRecord(const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    return [&fields](od::value& v, std::string_view key) {
        return record<Sync>(v, key, [&fields](od::object& o) { return readTexts(o, fields); });
    };
}

SyncField readField(od::object& o) {
    Pair<QString> name, value;
    Pair<qint64> type, linkedId;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "name", "Name", name, asText) || take(k, v, "value", "Value", value, asText) ||
               take(k, v, "type", "Type", type, asInteger) ||
               take(k, v, "linkedId", "LinkedId", linkedId, asInteger);
    });
    SyncField out;
    out.name = optText(name.first, name.second);
    out.value = optText(value.first, value.second);
    out.type = intOf(type.first, type.second, "type");
    out.linkedId = intOf(linkedId.first, linkedId.second, "linkedId");
    return out;
}

SyncAttachment readAttachment(od::object& o) {
    Pair<QString> id, fileName, sizeName, url, key;
    Pair<qint64> size;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "Id", "id", id, asText) || take(k, v, "FileName", "fileName", fileName, asText) ||
               take(k, v, "Size", "size", size, asInteger) ||
               take(k, v, "SizeName", "sizeName", sizeName, asText) ||
               take(k, v, "Url", "url", url, asText) || take(k, v, "Key", "key", key, asText);
    });
    SyncAttachment out;
    out.id = textOr(id.first, id.second);
    out.fileName = textOr(fileName.first, fileName.second);
    const qint64* bytes = pick(size.first, size.second);
    out.size = bytes ? *bytes : 0;
    out.sizeName = textOr(sizeName.first, sizeName.second);
    out.url = textOr(url.first, url.second);
    out.key = optText(key.first, key.second);
    return out;
}

SyncCollection readCollection(od::object& o) {
    Pair<QString> id, name, organizationId;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "Id", "id", id, asText) || take(k, v, "Name", "name", name, asText) ||
               take(k, v, "OrganizationId", "organizationId", organizationId, asText);
    });
    return {textOr(id.first, id.second), textOr(name.first, name.second),
            textOr(organizationId.first, organizationId.second)};
}

SyncFolder readFolder(od::object& o) {
    Pair<QString> id, name, revisionDate;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "id", "Id", id, asText) || take(k, v, "name", "Name", name, asText) ||
               take(k, v, "revisionDate", "RevisionDate", revisionDate, asText);
    });
    return {textOr(id.first, id.second), textOr(name.first, name.second),
            textOr(revisionDate.first, revisionDate.second)};
}

SyncCipher readCipher(od::object& o) {
    Pair<SyncLogin> login;
    Pair<SyncCard> card;
    Pair<SyncIdentity> identity;
    Pair<SyncSshKey> sshKey;
    Pair<QList<SyncField>> fields;
    Pair<QList<SyncAttachment>> attachments;
    Pair<QStringList> collectionIds, tags;
    Pair<QString> id, key, name, organizationId, folderId, notes, revisionDate, deletedDate;
    Pair<qint64> type, reprompt;
    Pair<bool> favorite;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "login", "Login", login,
                    [](od::value& x, std::string_view kk) { return record<SyncLogin>(x, kk, readLogin); }) ||
               take(k, v, "card", "Card", card, asTextRecord(kCardTextFields)) ||
               take(k, v, "identity", "Identity", identity, asTextRecord(kIdentityTextFields)) ||
               take(k, v, "sshKey", "SshKey", sshKey, asTextRecord(kSshKeyTextFields)) ||
               take(k, v, "fields", "Fields", fields,
                    [](od::value& x, std::string_view kk) { return records<SyncField>(x, kk, readField); }) ||
               take(k, v, "collectionIds", "CollectionIds", collectionIds, asTexts) ||
               take(k, v, "attachments", "Attachments", attachments,
                    [](od::value& x, std::string_view kk) {
                        return records<SyncAttachment>(x, kk, readAttachment);
                    }) ||
               take(k, v, "tags", "Tags", tags, asTexts) || take(k, v, "id", "Id", id, asText) ||
               take(k, v, "key", "Key", key, asText) || take(k, v, "type", "Type", type, asInteger) ||
               take(k, v, "name", "Name", name, asText) ||
               take(k, v, "organizationId", "OrganizationId", organizationId, asText) ||
               take(k, v, "folderId", "FolderId", folderId, asText) ||
               take(k, v, "notes", "Notes", notes, asText) ||
               take(k, v, "favorite", "Favorite", favorite, asBoolean) ||
               take(k, v, "reprompt", "Reprompt", reprompt, asInteger) ||
               take(k, v, "revisionDate", "RevisionDate", revisionDate, asText) ||
               take(k, v, "deletedDate", "DeletedDate", deletedDate, asText);
    });
    // Judged in the order the fields were always checked, so a reply with several faults
    // names the same one.
    SyncCipher out;
    if (const auto* v = pick(login.first, login.second)) {
        out.login = *v;
    }
    if (const auto* v = pick(card.first, card.second)) {
        out.card = *v;
    }
    if (const auto* v = pick(identity.first, identity.second)) {
        out.identity = *v;
    }
    if (const auto* v = pick(sshKey.first, sshKey.second)) {
        out.sshKey = *v;
    }
    if (const auto* v = pick(fields.first, fields.second)) {
        out.fields = *v;
    }
    if (const auto* v = pick(collectionIds.first, collectionIds.second)) {
        out.collectionIds = *v;
    }
    if (const auto* v = pick(attachments.first, attachments.second)) {
        out.attachments = *v;
    }
    if (const auto* v = pick(tags.first, tags.second)) {
        out.tags = *v;
    }
    out.id = textOr(id.first, id.second);
    out.key = optText(key.first, key.second);
    out.type = intOf(type.first, type.second, "type").value_or(0);
    out.name = textOr(name.first, name.second);
    out.organizationId = optText(organizationId.first, organizationId.second);
    out.folderId = optText(folderId.first, folderId.second);
    out.notes = optText(notes.first, notes.second);
    const bool* fav = pick(favorite.first, favorite.second);
    out.favorite = fav && *fav;
    out.reprompt = intOf(reprompt.first, reprompt.second, "reprompt").value_or(0);
    out.revisionDate = textOr(revisionDate.first, revisionDate.second);
    out.deletedDate = optText(deletedDate.first, deletedDate.second);
    return out;
}

// The text with the padding simdjson reads past its end: the caller's own bytes when its
// buffer has room to spare (a reply read for this purpose), else a padded copy.
class PaddedInput {
public:
    // `readable`: how many bytes from text.data() on may be read (at least the text's size).
    explicit PaddedInput(std::string_view text, std::size_t readable = 0) {
        if (text.size() > JsonLimits{}.maxBytes) {
            throw AppError(QStringLiteral("json_too_large"));
        }
        // A byte-order mark before the document is no part of it.
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            text.remove_prefix(3);
            m_skipped = 3;
            readable = readable >= 3 ? readable - 3 : 0;
        }
        // A large reply's copy costs as much as reading it: its own buffer serves when it has
        // the room.
        if (readable >= text.size() + simdjson::SIMDJSON_PADDING) {
            m_data = text.data();
            m_view = simdjson::padded_string_view(text.data(), text.size(), readable);
            return;
        }
        m_copy = simdjson::padded_string(text);
        m_data = m_copy.data();
        m_view = simdjson::padded_string_view(m_copy.data(), m_copy.size(),
                                              m_copy.size() + simdjson::SIMDJSON_PADDING);
    }
    simdjson::padded_string_view view() const { return m_view; }
    const char* data() const { return m_data; }
    // Bytes of the caller's text before data().
    std::size_t skipped() const { return m_skipped; }

private:
    std::size_t m_skipped = 0;
    const char* m_data = nullptr;
    simdjson::padded_string m_copy;
    simdjson::padded_string_view m_view;
};

[[noreturn]] void rethrowJson(const simdjson::simdjson_error& e) {
    if (e.error() == simdjson::DEPTH_ERROR) {
        throw AppError(QStringLiteral("json_too_deep"));
    }
    if (e.error() == simdjson::CAPACITY) {
        throw AppError(QStringLiteral("json_too_large"));
    }
    invalid(simdjson::error_message(e.error()));
}

void sizeParser(od::parser& parser) {
    if (parser.allocate(simdjson::SIMDJSON_PADDING, kMaxDepth) != simdjson::SUCCESS) {
        throw AppError(QStringLiteral("json_invalid"), QStringLiteral("the JSON reader has no memory"));
    }
}

// The parser of the ciphers, each read from its own text while the reply's walk is under
// way. Kept per thread: it grows only to the largest cipher.
od::parser& cipherParser() {
    thread_local od::parser parser(JsonLimits{}.maxBytes);
    thread_local bool sized = false;
    if (!sized) {
        sizeParser(parser);
        sized = true;
    }
    return parser;
}

template <typename F> auto readRoot(simdjson::padded_string_view input, od::parser& parser, F read) {
    try {
        od::document doc = parser.iterate(input);
        // On-Demand stops reading at the end of the root value: what follows it is looked
        // at first, then the document is read from its start again.
        const od::json_type root = doc.type();
        if (root == od::json_type::object || root == od::json_type::array) {
            const std::string_view whole = doc.raw_json();
            const std::string_view all(input.data(), input.length());
            const std::size_t after = static_cast<std::size_t>(whole.data() - all.data()) + whole.size();
            if (all.find_first_not_of(" \t\r\n", after) != std::string_view::npos) {
                invalid("trailing content");
            }
            doc.rewind();
        }
        return read(doc);
    } catch (const simdjson::simdjson_error& e) {
        rethrowJson(e);
    }
}

// As readRoot, for a read that walks the whole root value: whether anything follows the root
// is asked where the walk ended, not in a pass of its own over every token first (a large
// reply's took milliseconds). A read that fails, or one that leaves anything after the root, is
// read again as readRoot reads it, so the same fault wins as before.
template <typename F> auto readWalkedRoot(simdjson::padded_string_view input, od::parser& parser, F read) {
    try {
        od::document doc = parser.iterate(input);
        auto out = read(doc);
        if (doc.current_location().error() == simdjson::OUT_OF_BOUNDS) {
            return out; // the walk ended at the last token
        }
    } catch (...) {
        // judged below
    }
    return readRoot(input, parser, read);
}

// One cipher's object text, inside a padded buffer that runs on to `end`.
SyncCipher cipherAt(const char* begin, std::size_t length, const char* end) {
    const simdjson::padded_string_view input(begin, length, static_cast<std::size_t>(end - begin));
    return readRoot(input, cipherParser(), [](od::document& doc) {
        od::object o = doc.get_object();
        return readCipher(o);
    });
}

// What failed in a list: a failure that makes the reply no JSON for us wins wherever it is
// (read one by one, the elements after a wrong kind are still read through); else the first
// wrong kind.
struct ReadFailure {
    std::exception_ptr error;
};

bool isTypeError(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const AppError& failure) {
        return failure.code() == QLatin1String("sync_type_error");
    } catch (...) {
        return false;
    }
}

// Below this many objects per thread a list is read on the calling thread alone.
constexpr std::size_t kCiphersPerThread = 256;

// Reads the cipher objects found by the reply's walk, a contiguous share per core, and hands
// each record to `take` (from several threads at once, each index once).
template <typename Take>
ReadFailure readCiphers(const std::vector<std::string_view>& raws, const char* end, Take take) {
    const std::size_t count = raws.size();
    const std::size_t threads = partsFor(count, kCiphersPerThread);
    struct Share {
        std::exception_ptr wrongKind; // the first
        std::exception_ptr broken;    // the first; the share stops there
    };
    std::vector<Share> shares(threads);
    const std::vector<std::size_t> bounds = partBounds(count, threads);
    // A cipher's depth counts from where the walk found it.
    const std::size_t depth = t_depth;
    const auto read = [&](std::size_t t) {
        const std::size_t savedDepth = t_depth;
        t_depth = depth;
        for (std::size_t i = bounds[t]; i < bounds[t + 1]; ++i) {
            try {
                take(i, cipherAt(raws[i].data(), raws[i].size(), end));
            } catch (...) {
                std::exception_ptr e = std::current_exception();
                if (!isTypeError(e)) {
                    shares[t].broken = std::move(e);
                    break;
                }
                if (!shares[t].wrongKind) {
                    shares[t].wrongKind = std::move(e);
                }
            }
        }
        t_depth = savedDepth;
    };
    inParts(threads, read);
    // The shares are in list order.
    for (const Share& share : shares) {
        if (share.broken) {
            return {share.broken};
        }
    }
    for (const Share& share : shares) {
        if (share.wrongKind) {
            return {share.wrongKind};
        }
    }
    return {};
}

// Where a reply's read stands: what each spelling of its records held so far, and its keys in
// the order they came (a reply without profile names them).
struct ReplyParts {
    Pair<SyncProfile> profile;
    Pair<QList<SyncFolder>> folders;
    Pair<QList<SyncCollection>> collections;
    // The cipher list: "Ciphers" unless it is absent or null, else "ciphers"; the records and
    // the spans always come from the same one.
    struct CipherList {
        Slot<QList<SyncCipher>> records;
        std::vector<TextSpan> spans;
    };
    CipherList upper, lower;
    QStringList keys;
};

// The texts of a cipher list's objects, found by the walk alone (they are read after it, in
// parallel). As read one by one, the list ends at its first element that is not an object:
// `error` then says so, and the elements after it are read through.
std::vector<std::string_view> cipherObjects(od::value& v, const QString& name,
                                            std::optional<QString>& error) {
    std::vector<std::string_view> raws;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (error || isNull(e) || e.type().value() != od::json_type::object) {
            skip(e);
            error = error.value_or(QStringLiteral("%1: expected a list of objects").arg(name));
            continue;
        }
        od::object cipher = e.get_object();
        std::string_view raw = cipher.raw_json();
        // The object's text ends at its brace, not after the blanks that follow.
        while (!raw.empty() && raw.back() != '}') {
            raw.remove_suffix(1);
        }
        raws.push_back(raw);
    }
    return raws;
}

// One spelling of the cipher list (0 for "Ciphers", 1 for "ciphers"): its records kept, or
// handed to the sink as they are read, with their places in the reply's text.
ReplyParts::CipherList readCipherList(od::value& v, std::string_view k, int spelling,
                                      const PaddedInput& padded, SyncCipherSink* sink) {
    const char* base = padded.data();
    const char* end = base + padded.view().capacity();
    const QString name = qkey(k);
    ReplyParts::CipherList list;
    if (sink) {
        sink->restart(spelling, 0);
    }
    if (isNull(v)) {
        list.records = nullSlot<QList<SyncCipher>>();
        return list;
    }
    if (v.type().value() != od::json_type::array) {
        list.records = wrongKind<QList<SyncCipher>>(v, k, Kind::array);
        return list;
    }
    std::optional<QString> error;
    // Held while the objects are read too: a cipher's depth counts from where the walk found it.
    const Level level;
    const std::vector<std::string_view> raws = cipherObjects(v, name, error);
    const auto spanOf = [&](std::size_t i) {
        return TextSpan{static_cast<std::size_t>(raws[i].data() - base) + padded.skipped(), raws[i].size()};
    };
    std::vector<SyncCipher> ciphers;
    if (sink) {
        sink->restart(spelling, raws.size());
    } else {
        ciphers.resize(raws.size());
    }
    const ReadFailure failure = readCiphers(raws, end, [&](std::size_t i, SyncCipher&& read) {
        if (sink) {
            sink->add(spelling, i, std::move(read), spanOf(i));
        } else {
            ciphers[i] = std::move(read);
        }
    });
    if (failure.error) {
        // The first element that fails decides, as when read one by one.
        try {
            std::rethrow_exception(failure.error);
        } catch (const AppError& e) {
            if (e.code() != QLatin1String("sync_type_error")) {
                throw;
            }
            error = e.message();
        }
    }
    QList<SyncCipher> records;
    if (!error && !sink) {
        records.reserve(static_cast<qsizetype>(ciphers.size()));
        for (std::size_t i = 0; i < ciphers.size(); ++i) {
            records.append(std::move(ciphers[i]));
            list.spans.push_back(spanOf(i));
        }
    }
    list.records = error ? failedSlot<QList<SyncCipher>>(*error) : valueSlot(std::move(records));
    return list;
}

// Takes one field of the reply's root into its parts; false for a field no record reads.
bool takeReplyField(ReplyParts& parts, std::string_view k, od::value& v, const PaddedInput& padded,
                    SyncCipherSink* sink) {
    const QString name = qkey(k);
    if (!parts.keys.contains(name)) {
        parts.keys << name;
    }
    if (k == "Ciphers" || k == "ciphers") {
        const bool upper = k == "Ciphers";
        ReplyParts::CipherList& list = upper ? parts.upper : parts.lower;
        list = readCipherList(v, k, upper ? 0 : 1, padded, sink);
        return true;
    }
    return take(k, v, "Profile", "profile", parts.profile,
                [](od::value& x, std::string_view kk) { return record<SyncProfile>(x, kk, readProfile); }) ||
           take(k, v, "Folders", "folders", parts.folders,
                [](od::value& x, std::string_view kk) { return records<SyncFolder>(x, kk, readFolder); }) ||
           take(k, v, "Collections", "collections", parts.collections, [](od::value& x, std::string_view kk) {
               return records<SyncCollection>(x, kk, readCollection);
           });
}

// The reply the parts make, judged now that every spelling is known; `chosen` gets the
// spelling of the cipher list that counts.
SyncReply replyOf(ReplyParts& parts, int* chosen) {
    const SyncProfile* p = pick(parts.profile.first, parts.profile.second);
    if (!p) {
        throw AppError(QStringLiteral("sync_missing_profile"),
                       QStringLiteral("SyncResponse: missing Profile. Keys: [") +
                           parts.keys.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    SyncReply out;
    out.response.profile = *p;
    if (const auto* v = pick(parts.folders.first, parts.folders.second)) {
        out.response.folders = *v;
    }
    if (const auto* v = pick(parts.collections.first, parts.collections.second)) {
        out.response.collections = *v;
    }
    for (ReplyParts::CipherList* list : {&parts.upper, &parts.lower}) {
        if (list->records.state == Slot<QList<SyncCipher>>::absent ||
            list->records.state == Slot<QList<SyncCipher>>::null) {
            continue;
        }
        out.response.ciphers = *pick(list->records, list->records);
        out.cipherSpans = std::move(list->spans);
        if (chosen) {
            *chosen = list == &parts.upper ? 0 : 1;
        }
        break;
    }
    return out;
}

SyncReply readReply(const PaddedInput& padded, SyncCipherSink* sink, int* chosen) {
    const simdjson::padded_string_view input = padded.view();
    // The reply's own parser lives for this read only: its buffers are as large as the reply.
    od::parser parser(JsonLimits{}.maxBytes);
    sizeParser(parser);
    return readWalkedRoot(input, parser, [&](od::document& doc) {
        if (doc.type().value() != od::json_type::object) {
            typeError(QStringLiteral("SyncResponse: expected object"));
        }
        od::object root = doc.get_object();
        ReplyParts parts;
        walk(root,
             [&](std::string_view k, od::value& v) { return takeReplyField(parts, k, v, padded, sink); });
        return replyOf(parts, chosen);
    });
}

std::string textOfJson(const OrderedJson& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

SyncReply readSyncReply(std::string_view text) {
    const PaddedInput padded(text);
    return readReply(padded, nullptr, nullptr);
}

SyncReplyHead readSyncReply(std::string_view text, SyncCipherSink& sink, std::size_t readable) {
    const PaddedInput padded(text, readable);
    SyncReplyHead head;
    head.response = readReply(padded, &sink, &head.cipherSpelling).response;
    return head;
}

SyncCipher readSyncCipher(std::string_view text, std::size_t readable) {
    const PaddedInput padded(text, readable);
    const simdjson::padded_string_view input = padded.view();
    return readRoot(input, cipherParser(), [](od::document& doc) {
        if (doc.type().value() != od::json_type::object) {
            typeError(QStringLiteral("cipher: expected object"));
        }
        od::object o = doc.get_object();
        return readCipher(o);
    });
}

SyncResponse parseSyncResponse(const OrderedJson& json) {
    return readSyncReply(textOfJson(json)).response;
}

SyncCipher parseSyncCipher(const OrderedJson& json) {
    return readSyncCipher(textOfJson(json));
}

} // namespace kelvory
