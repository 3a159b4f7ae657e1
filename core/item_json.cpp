#include "core/item_json.h"

#include "platform/app_error.h"
#include "platform/clock.h"

#include <algorithm>
#include <limits>

namespace kelvory {

namespace {

std::string str(const QString& s) {
    return s.toStdString();
}

OrderedJson optText(const OptText& t) {
    return t ? OrderedJson(str(*t)) : OrderedJson(nullptr);
}

[[noreturn]] void fail(const char* key, const char* what) {
    throw AppError(QStringLiteral("invalid_item_json"),
                   QStringLiteral("\"%1\" %2").arg(QLatin1String(key), QLatin1String(what)));
}

// A present, non-null value of the given key, or nullptr.
const OrderedJson* member(const OrderedJson& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

OptText readText(const OrderedJson& obj, const char* key) {
    const OrderedJson* v = member(obj, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        fail(key, "is not a string");
    }
    return QString::fromStdString(v->get_ref<const std::string&>());
}

QStringList readStrings(const OrderedJson& obj, const char* key) {
    const OrderedJson* v = member(obj, key);
    QStringList out;
    if (!v) {
        return out;
    }
    if (!v->is_array()) {
        fail(key, "is not an array");
    }
    out.reserve(static_cast<qsizetype>(v->size()));
    for (const auto& e : *v) {
        if (!e.is_string()) {
            fail(key, "holds a value that is not a string");
        }
        out << QString::fromStdString(e.get_ref<const std::string&>());
    }
    return out;
}

const OrderedJson* readObject(const OrderedJson& obj, const char* key) {
    const OrderedJson* v = member(obj, key);
    if (v && !v->is_object()) {
        fail(key, "is not an object");
    }
    return v;
}

std::optional<int> readInt(const OrderedJson& obj, const char* key) {
    const OrderedJson* v = member(obj, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_number_integer()) {
        fail(key, "is not an integer");
    }
    // Checked before narrowing: 2^32 + 1 must not read as 1.
    const bool fits =
        v->is_number_unsigned()
            ? v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : v->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                  v->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits) {
        fail(key, "is out of range");
    }
    return static_cast<int>(v->get<std::int64_t>());
}

std::optional<DateTime> readDate(const OrderedJson& obj, const char* key) {
    const OptText t = readText(obj, key);
    if (!t || t->isEmpty()) {
        return std::nullopt;
    }
    return DateTime::parseIso8601(*t);
}

} // namespace

OrderedJson itemToJson(const VaultItem& item) {
    OrderedJson j = OrderedJson::object();
    j["id"] = str(item.id);
    j["type"] = cipherTypeLocalNumber(item.type);
    j["name"] = str(item.name);
    j["folderId"] = optText(item.folderId);
    j["favorite"] = item.favorite;
    j["reprompt"] = item.reprompt;
    j["notes"] = optText(item.notes);
    j["revisionDate"] = str(item.revisionDate.toIso8601());
    OrderedJson tags = OrderedJson::array();
    for (const auto& t : item.tags) {
        tags.push_back(str(t));
    }
    j["tags"] = std::move(tags);
    if (item.login) {
        const ItemLogin& l = *item.login;
        OrderedJson login = OrderedJson::object();
        login["username"] = optText(l.username);
        login["password"] = optText(l.password);
        login["totp"] = optText(l.totp);
        OrderedJson uris = OrderedJson::array();
        for (const auto& u : l.uris) {
            uris.push_back(str(u));
        }
        login["uris"] = std::move(uris);
        login["passwordExpiresAt"] = l.passwordExpiresAt
                                         ? OrderedJson(str(l.passwordExpiresAt->toUtc().toIso8601()))
                                         : OrderedJson(nullptr);
        j["login"] = std::move(login);
    }
    if (item.card) {
        const ItemCard& c = *item.card;
        OrderedJson card = OrderedJson::object();
        card["cardholderName"] = optText(c.cardholderName);
        card["brand"] = optText(c.brand);
        card["number"] = optText(c.number);
        card["expMonth"] = optText(c.expMonth);
        card["expYear"] = optText(c.expYear);
        card["code"] = optText(c.code);
        j["card"] = std::move(card);
    }
    if (item.identity) {
        const ItemIdentity& i = *item.identity;
        OrderedJson id = OrderedJson::object();
        id["title"] = optText(i.title);
        id["firstName"] = optText(i.firstName);
        id["middleName"] = optText(i.middleName);
        id["lastName"] = optText(i.lastName);
        id["address1"] = optText(i.address1);
        id["address2"] = optText(i.address2);
        id["city"] = optText(i.city);
        id["state"] = optText(i.state);
        id["postalCode"] = optText(i.postalCode);
        id["country"] = optText(i.country);
        id["company"] = optText(i.company);
        id["email"] = optText(i.email);
        id["phone"] = optText(i.phone);
        id["ssn"] = optText(i.ssn);
        id["username"] = optText(i.username);
        id["passportNumber"] = optText(i.passportNumber);
        id["licenseNumber"] = optText(i.licenseNumber);
        if (i.address3) {
            id["address3"] = str(*i.address3);
        }
        j["identity"] = std::move(id);
    }
    if (!item.fields.isEmpty()) {
        OrderedJson fields = OrderedJson::array();
        for (const auto& f : item.fields) {
            OrderedJson fj = OrderedJson::object();
            fj["name"] = optText(f.name);
            fj["value"] = optText(f.value);
            fj["type"] = customFieldTypeNumber(f.type);
            fj["linkedId"] = f.linkedId ? OrderedJson(*f.linkedId) : OrderedJson(nullptr);
            fields.push_back(std::move(fj));
        }
        j["fields"] = std::move(fields);
    }
    if (item.sshKey) {
        OrderedJson k = OrderedJson::object();
        k["privateKey"] = optText(item.sshKey->privateKey);
        k["publicKey"] = optText(item.sshKey->publicKey);
        k["keyFingerprint"] = optText(item.sshKey->keyFingerprint);
        j["sshKey"] = std::move(k);
    }
    return j;
}

std::string itemToJsonText(const VaultItem& item) {
    return itemToJson(item).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

VaultItem itemFromJson(const OrderedJson& j, DateTime now) {
    if (!j.is_object()) {
        throw AppError(QStringLiteral("invalid_item_json"), QStringLiteral("not an object"));
    }
    VaultItem item;
    if (const OrderedJson* l = readObject(j, "login")) {
        ItemLogin login;
        login.username = readText(*l, "username");
        login.password = readText(*l, "password");
        login.totp = readText(*l, "totp");
        login.uris = readStrings(*l, "uris");
        login.passwordExpiresAt = readDate(*l, "passwordExpiresAt");
        item.login = std::move(login);
    }
    if (const OrderedJson* c = readObject(j, "card")) {
        ItemCard card;
        card.cardholderName = readText(*c, "cardholderName");
        card.brand = readText(*c, "brand");
        card.number = readText(*c, "number");
        card.expMonth = readText(*c, "expMonth");
        card.expYear = readText(*c, "expYear");
        card.code = readText(*c, "code");
        item.card = std::move(card);
    }
    if (const OrderedJson* i = readObject(j, "identity")) {
        ItemIdentity id;
        id.title = readText(*i, "title");
        id.firstName = readText(*i, "firstName");
        id.middleName = readText(*i, "middleName");
        id.lastName = readText(*i, "lastName");
        id.address1 = readText(*i, "address1");
        id.address2 = readText(*i, "address2");
        id.address3 = readText(*i, "address3");
        id.city = readText(*i, "city");
        id.state = readText(*i, "state");
        id.postalCode = readText(*i, "postalCode");
        id.country = readText(*i, "country");
        id.company = readText(*i, "company");
        id.email = readText(*i, "email");
        id.phone = readText(*i, "phone");
        id.ssn = readText(*i, "ssn");
        id.username = readText(*i, "username");
        id.passportNumber = readText(*i, "passportNumber");
        id.licenseNumber = readText(*i, "licenseNumber");
        item.identity = std::move(id);
    }
    if (const OrderedJson* k = readObject(j, "sshKey")) {
        ItemSshKey key;
        key.privateKey = readText(*k, "privateKey");
        key.publicKey = readText(*k, "publicKey");
        key.keyFingerprint = readText(*k, "keyFingerprint");
        item.sshKey = std::move(key);
    }
    if (const OrderedJson* fields = member(j, "fields")) {
        if (!fields->is_array()) {
            fail("fields", "is not an array");
        }
        for (const auto& f : *fields) {
            if (!f.is_object()) {
                fail("fields", "holds a value that is not an object");
            }
            CustomField field;
            field.name = readText(f, "name");
            field.value = readText(f, "value");
            field.type = customFieldTypeFromServer(readInt(f, "type"));
            field.linkedId = readInt(f, "linkedId");
            item.fields << std::move(field);
        }
    }

    const auto id = j.find("id");
    if (id == j.end() || !id->is_string()) {
        fail("id", "is missing or not a string");
    }
    item.id = QString::fromStdString(id->get_ref<const std::string&>());
    const auto type = j.find("type");
    if (type == j.end() || !type->is_number_integer()) {
        fail("type", "is missing or not an integer");
    }
    const auto typeNumber =
        type->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(type->get<std::uint64_t>(), 1000))
            : type->get<std::int64_t>();
    const auto ct =
        typeNumber >= 0 && typeNumber <= 4 ? cipherTypeFromLocal(static_cast<int>(typeNumber)) : std::nullopt;
    if (!ct) {
        fail("type", "is outside 0 to 4");
    }
    item.type = *ct;
    const auto name = j.find("name");
    if (name == j.end() || !name->is_string()) {
        fail("name", "is missing or not a string");
    }
    item.name = QString::fromStdString(name->get_ref<const std::string&>());
    item.folderId = readText(j, "folderId");
    if (const OrderedJson* fav = member(j, "favorite")) {
        if (!fav->is_boolean()) {
            fail("favorite", "is not a boolean");
        }
        item.favorite = fav->get<bool>();
    }
    item.reprompt = readInt(j, "reprompt").value_or(0);
    item.notes = readText(j, "notes");
    item.revisionDate = readDate(j, "revisionDate").value_or(now);
    item.tags = readStrings(j, "tags");
    return item;
}

VaultItem itemFromJson(const OrderedJson& json) {
    return itemFromJson(json, SystemClock().now());
}

} // namespace kelvory
