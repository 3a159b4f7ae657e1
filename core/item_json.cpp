/*
 * Maps a VaultItem to ordered JSON and back. itemToJson builds the object and itemToJsonText turns
 * it into text; itemFromJson reads through kItemRead, whose failures carry the code
 * "invalid_item_json". It fills a local item and returns it at the very end, so a caller gets a
 * whole item or an exception. Both directions must use the same keys: one added to the writer
 * alone would be lost at the next read.
 */
#include "core/item_json.h"

#include "platform/app_error.h"
#include "platform/json_reader.h"

namespace kelvory {

namespace {

// The JSON library expects its strings in UTF-8, which is what toStdString gives.
std::string str(const QString& s) {
    return s.toStdString();
}

// An absent text becomes null, so its key stays in the output; an empty text stays "" and remains
// distinct from it.
OrderedJson optText(const OptText& t) {
    return t ? OrderedJson(str(*t)) : OrderedJson(nullptr);
}

constexpr JsonReader kItemRead("invalid_item_json");

} // namespace

OrderedJson itemToJson(const VaultItem& item) {
    // This JSON type keeps keys in the order they are inserted, so the order of the assignments
    // below is the order in the text; moving one changes the output for existing items.
    OrderedJson j = OrderedJson::object();
    j["id"] = str(item.id);
    // The vault's own numbering, which itemFromJson turns back with cipherTypeFromLocal; the two
    // have to agree.
    j["type"] = cipherTypeLocalNumber(item.type);
    j["name"] = str(item.name);
    j["folderId"] = optText(item.folderId);
    j["favorite"] = item.favorite;
    j["reprompt"] = item.reprompt;
    j["notes"] = optText(item.notes);
    j["revisionDate"] = str(item.revisionDate.toIso8601());
    // Written even when there are no tags, as an empty array, unlike the custom fields further
    // down.
    OrderedJson tags = OrderedJson::array();
    for (const auto& t : item.tags) {
        tags.push_back(str(t));
    }
    j["tags"] = std::move(tags);
    // Each part is written when it is present, whatever item.type says. A missing part gets no key
    // at all, where a missing text inside a part gets null.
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
        // Brought to UTC first, so the same moment gives the same text whatever its offset: 10:00
        // at +02:00 is written as 08:00 UTC.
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
        // Stands after licenseNumber and not beside address2, and a missing value gets no null,
        // unlike the other address lines.
        if (i.address3) {
            id["address3"] = str(*i.address3);
        }
        j["identity"] = std::move(id);
    }
    // An empty list leaves no key, and reading without the key leaves the list empty, so nothing
    // is lost on the way back.
    if (!item.fields.isEmpty()) {
        OrderedJson fields = OrderedJson::array();
        for (const auto& f : item.fields) {
            OrderedJson fj = OrderedJson::object();
            fj["name"] = optText(f.name);
            fj["value"] = optText(f.value);
            fj["type"] = customFieldTypeNumber(f.type);
            // Tests presence, not the value, so a linkedId of 0 is written as 0 and not as null.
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
    // The indent of -1 puts everything on one line, and false leaves non-ASCII characters
    // unescaped. With the replace handler, a byte sequence that is not valid UTF-8 becomes U+FFFD
    // where dump would otherwise throw.
    return itemToJson(item).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

VaultItem itemFromJson(const OrderedJson& j, DateTime now) {
    // Checked first, because everything below looks values up by key.
    if (!j.is_object()) {
        throw AppError(QStringLiteral("invalid_item_json"), QStringLiteral("not an object"));
    }
    VaultItem item;
    // A null pointer means there is no such part, and item.login then stays absent; card, identity
    // and sshKey work the same way.
    if (const OrderedJson* l = kItemRead.optObject(j, "login")) {
        ItemLogin login;
        login.username = kItemRead.optText(*l, "username");
        login.password = kItemRead.optText(*l, "password");
        login.totp = kItemRead.optText(*l, "totp");
        login.uris = kItemRead.texts(*l, "uris");
        login.passwordExpiresAt = kItemRead.optDate(*l, "passwordExpiresAt");
        item.login = std::move(login);
    }
    if (const OrderedJson* c = kItemRead.optObject(j, "card")) {
        ItemCard card;
        card.cardholderName = kItemRead.optText(*c, "cardholderName");
        card.brand = kItemRead.optText(*c, "brand");
        card.number = kItemRead.optText(*c, "number");
        // Month and year are kept as texts, so "07" does not lose its zero.
        card.expMonth = kItemRead.optText(*c, "expMonth");
        card.expYear = kItemRead.optText(*c, "expYear");
        card.code = kItemRead.optText(*c, "code");
        item.card = std::move(card);
    }
    if (const OrderedJson* i = kItemRead.optObject(j, "identity")) {
        ItemIdentity id;
        id.title = kItemRead.optText(*i, "title");
        id.firstName = kItemRead.optText(*i, "firstName");
        id.middleName = kItemRead.optText(*i, "middleName");
        id.lastName = kItemRead.optText(*i, "lastName");
        id.address1 = kItemRead.optText(*i, "address1");
        id.address2 = kItemRead.optText(*i, "address2");
        // Stays absent for items written without the key.
        id.address3 = kItemRead.optText(*i, "address3");
        id.city = kItemRead.optText(*i, "city");
        id.state = kItemRead.optText(*i, "state");
        id.postalCode = kItemRead.optText(*i, "postalCode");
        id.country = kItemRead.optText(*i, "country");
        id.company = kItemRead.optText(*i, "company");
        id.email = kItemRead.optText(*i, "email");
        id.phone = kItemRead.optText(*i, "phone");
        id.ssn = kItemRead.optText(*i, "ssn");
        id.username = kItemRead.optText(*i, "username");
        id.passportNumber = kItemRead.optText(*i, "passportNumber");
        id.licenseNumber = kItemRead.optText(*i, "licenseNumber");
        item.identity = std::move(id);
    }
    if (const OrderedJson* k = kItemRead.optObject(j, "sshKey")) {
        ItemSshKey key;
        key.privateKey = kItemRead.optText(*k, "privateKey");
        key.publicKey = kItemRead.optText(*k, "publicKey");
        key.keyFingerprint = kItemRead.optText(*k, "keyFingerprint");
        item.sshKey = std::move(key);
    }
    if (const OrderedJson* fields = kItemRead.optArray(j, "fields")) {
        for (const auto& f : *fields) {
            // Each entry must be an object before its keys are read; one that is not is reported
            // under "fields".
            kItemRead.object(f, "fields");
            CustomField field;
            field.name = kItemRead.optText(f, "name");
            field.value = kItemRead.optText(f, "value");
            // A missing type is passed on as absent, so the choice for that case lies in
            // customFieldTypeFromServer.
            field.type = customFieldTypeFromServer(kItemRead.optInt(f, "type"));
            field.linkedId = kItemRead.optInt(f, "linkedId");
            item.fields << std::move(field);
        }
    }

    // The id, type and name are required; the other keys read here have a fallback or may be
    // absent.
    item.id = kItemRead.text(j, "id");
    const auto ct = cipherTypeFromLocal(kItemRead.integer(j, "type", 0, 4));
    if (!ct) {
        // This call has to throw: if it returned, the next line would read an empty optional.
        kItemRead.fail("type", "is outside 0 to 4");
    }
    item.type = *ct;
    item.name = kItemRead.text(j, "name");
    item.folderId = kItemRead.optText(j, "folderId");
    // A missing flag reads as false and a missing reprompt as 0.
    item.favorite = kItemRead.optBool(j, "favorite").value_or(false);
    item.reprompt = kItemRead.optInt(j, "reprompt").value_or(0);
    item.notes = kItemRead.optText(j, "notes");
    // The fallback is the caller's moment, not a clock read here, so items read with one now share
    // the same date.
    item.revisionDate = kItemRead.optDate(j, "revisionDate").value_or(now);
    item.tags = kItemRead.texts(j, "tags");
    return item;
}

} // namespace kelvory
