/*
 * Turns a decrypted VaultItem into JSON and compares it with the JSON item a peer expects.
 * peerFormOf gives the result a fixed shape: what the item lacks is written as null, an empty
 * string or an empty array and is not left out. For the card, identity and SSH key parts it walks
 * tables that pair a JSON key with a pointer to the member holding the text. expectSameItem then
 * goes through the keys of the expected item and looks each one up in that result.
 */
#pragma once

#include "core/cipher_fields.h"
#include "core/vault_item.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>

namespace kelvory::test {

namespace peer_item_detail {

// An absent text becomes null while an empty one stays "", so the comparison tells the two apart.
inline nlohmann::json text(const OptText& t) {
    return t ? nlohmann::json(t->toStdString()) : nlohmann::json(nullptr);
}

// Sync and N are deduced from the table. A field added to a table therefore appears in the result
// without a change here.
template <typename Sync, typename Item, std::size_t N>
nlohmann::json partOf(const OptionalPart<Item>& part,
                      const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    // A missing part is null as a whole, not an object full of nulls, and it must not be
    // dereferenced below.
    if (!part) {
        return nullptr;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& f : fields) {
        out[f.key] = text(*part.*(f.item));
    }
    return out;
}

} // namespace peer_item_detail

// The item in the form of the "expected" items of tests/peers/vault_builder.py, so that an
// item decrypted here compares with the plaintext the peer encrypted.
inline nlohmann::json peerFormOf(const VaultItem& item) {
    using nlohmann::json;
    using peer_item_detail::partOf;
    using peer_item_detail::text;
    // nlohmann::json reads a brace list as an object when each element is a pair that starts with
    // a string; the same rule shapes the login, field and attachment entries below.
    json out = {
        {"id", item.id.toStdString()},
        {"type", cipherTypeServerNumber(item.type)},
        {"name", item.name.toStdString()},
        {"notes", text(item.notes)},
        {"folderId", text(item.folderId)},
        {"organizationId", text(item.organizationId)},
        {"favorite", item.favorite},
        {"reprompt", item.reprompt},
        {"revisionDate", item.revisionDate.toIso8601().toStdString()},
        {"deletedDate", item.deletedDate ? json(item.deletedDate->toIso8601().toStdString()) : json()}};
    // Set to an array before the loop, so an item in no collection gives [] and not null.
    out["collectionIds"] = json::array();
    for (const QString& c : item.collectionIds) {
        out["collectionIds"].push_back(c.toStdString());
    }
    out["tags"] = json::array();
    for (const QString& t : item.tags) {
        out["tags"].push_back(t.toStdString());
    }
    out["login"] = nullptr;
    if (item.login) {
        json uris = json::array();
        for (const QString& u : item.login->uris) {
            uris.push_back(u.toStdString());
        }
        out["login"] = {
            {"username", text(item.login->username)},
            {"password", text(item.login->password)},
            {"totp", text(item.login->totp)},
            {"uris", uris},
            {"passwordExpiresAt", item.login->passwordExpiresAt
                                      ? json(item.login->passwordExpiresAt->toIso8601().toStdString())
                                      : json()}};
    }
    out["card"] = partOf(item.card, kCardTextFields);
    out["identity"] = partOf(item.identity, kIdentityTextFields);
    out["sshKey"] = partOf(item.sshKey, kSshKeyTextFields);
    out["fields"] = json::array();
    for (const CustomField& f : item.fields) {
        // The four pairs form one object, which is appended as a single element.
        out["fields"].push_back({{"name", text(f.name)},
                                 {"value", text(f.value)},
                                 {"type", customFieldTypeNumber(f.type)},
                                 {"linkedId", f.linkedId ? json(*f.linkedId) : json()}});
    }
    out["attachments"] = json::array();
    for (const ItemAttachment& a : item.attachments) {
        // The key is written as lower-case hex. An attachment without a key of its own gives "",
        // unlike the optional texts, which give null.
        out["attachments"].push_back(
            {{"id", a.id.toStdString()},
             {"fileName", a.fileName.toStdString()},
             {"size", a.size},
             {"sizeName", a.sizeName.toStdString()},
             {"key", a.keyBytes ? a.keyBytes->toByteArray().toHex().toStdString() : ""}});
    }
    return out;
}

// Each value the peer expects, compared one key at a time so that a failure names the key.
inline void expectSameItem(const nlohmann::json& got, const nlohmann::json& want, const char* where) {
    // The keys come from want, so one that only got has is not compared.
    for (const auto& [key, value] : want.items()) {
        // A key missing from got counts as null and so matches an expected null. got has to be an
        // object, or value() throws, and want needs an "id" for the message, because operator[] on
        // a const json may not be given an absent key.
        EXPECT_EQ(got.value(key, nlohmann::json()), value) << where << ": " << want["id"] << " " << key;
    }
}

} // namespace kelvory::test
