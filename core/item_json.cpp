#include "core/item_json.h"

#include "platform/app_error.h"
#include "platform/json_reader.h"

namespace kelvory {

namespace {

std::string str(const QString& s) {
    return s.toStdString();
}

OrderedJson optText(const OptText& t) {
    return t ? OrderedJson(str(*t)) : OrderedJson(nullptr);
}

constexpr JsonReader kRead("invalid_item_json");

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
    if (const OrderedJson* l = kRead.optObject(j, "login")) {
        ItemLogin login;
        login.username = kRead.optText(*l, "username");
        login.password = kRead.optText(*l, "password");
        login.totp = kRead.optText(*l, "totp");
        login.uris = kRead.texts(*l, "uris");
        login.passwordExpiresAt = kRead.optDate(*l, "passwordExpiresAt");
        item.login = std::move(login);
    }
    if (const OrderedJson* c = kRead.optObject(j, "card")) {
        ItemCard card;
        card.cardholderName = kRead.optText(*c, "cardholderName");
        card.brand = kRead.optText(*c, "brand");
        card.number = kRead.optText(*c, "number");
        card.expMonth = kRead.optText(*c, "expMonth");
        card.expYear = kRead.optText(*c, "expYear");
        card.code = kRead.optText(*c, "code");
        item.card = std::move(card);
    }
    if (const OrderedJson* i = kRead.optObject(j, "identity")) {
        ItemIdentity id;
        id.title = kRead.optText(*i, "title");
        id.firstName = kRead.optText(*i, "firstName");
        id.middleName = kRead.optText(*i, "middleName");
        id.lastName = kRead.optText(*i, "lastName");
        id.address1 = kRead.optText(*i, "address1");
        id.address2 = kRead.optText(*i, "address2");
        id.address3 = kRead.optText(*i, "address3");
        id.city = kRead.optText(*i, "city");
        id.state = kRead.optText(*i, "state");
        id.postalCode = kRead.optText(*i, "postalCode");
        id.country = kRead.optText(*i, "country");
        id.company = kRead.optText(*i, "company");
        id.email = kRead.optText(*i, "email");
        id.phone = kRead.optText(*i, "phone");
        id.ssn = kRead.optText(*i, "ssn");
        id.username = kRead.optText(*i, "username");
        id.passportNumber = kRead.optText(*i, "passportNumber");
        id.licenseNumber = kRead.optText(*i, "licenseNumber");
        item.identity = std::move(id);
    }
    if (const OrderedJson* k = kRead.optObject(j, "sshKey")) {
        ItemSshKey key;
        key.privateKey = kRead.optText(*k, "privateKey");
        key.publicKey = kRead.optText(*k, "publicKey");
        key.keyFingerprint = kRead.optText(*k, "keyFingerprint");
        item.sshKey = std::move(key);
    }
    if (const OrderedJson* fields = kRead.optArray(j, "fields")) {
        for (const auto& f : *fields) {
            kRead.object(f, "fields");
            CustomField field;
            field.name = kRead.optText(f, "name");
            field.value = kRead.optText(f, "value");
            field.type = customFieldTypeFromServer(kRead.optInt(f, "type"));
            field.linkedId = kRead.optInt(f, "linkedId");
            item.fields << std::move(field);
        }
    }

    item.id = kRead.text(j, "id");
    const auto ct = cipherTypeFromLocal(kRead.integer(j, "type", 0, 4));
    if (!ct) {
        kRead.fail("type", "is outside 0 to 4");
    }
    item.type = *ct;
    item.name = kRead.text(j, "name");
    item.folderId = kRead.optText(j, "folderId");
    item.favorite = kRead.optBool(j, "favorite").value_or(false);
    item.reprompt = kRead.optInt(j, "reprompt").value_or(0);
    item.notes = kRead.optText(j, "notes");
    item.revisionDate = kRead.optDate(j, "revisionDate").value_or(now);
    item.tags = kRead.texts(j, "tags");
    return item;
}

} // namespace kelvory
