/*
 * Builds a vault sync reply whose secrets are really encrypted, then edits such a reply the way a
 * password change or a move into an organisation would. generateVault draws the keys, seals
 * folders and logins with the user key and wraps that key under the stretched master key; the
 * plain keys stay in GeneratedVault so later edits can open what was sealed. The two editing
 * functions change the reply they are handed in place and need vault.userKey to be the key its
 * personal records are sealed with. Both pass encrypted strings through reseal, which swaps the
 * key and keeps the text.
 */
#include "tests/support/generated_vault.h"

#include "core/enc_string.h"
#include "core/key_derivation.h"
#include "platform/crypto/rsa.h"
#include "platform/crypto/secure_random.h"

#include <map>

namespace kelvory::test {

namespace {
std::string enc(const QString& text, const SecureBytes& key) {
    return encryptStringWithKey(text, key).toStdString();
}
} // namespace

// Id and revision date stay plain, while name, notes, username, password and uri are sealed with
// userKey, so userKey must be set before the call.
OrderedJson GeneratedVault::loginCipher(const QString& id, const QString& name, const QString& username,
                                        const QString& password, const QString& uri,
                                        const QString& revisionDate) const {
    OrderedJson login = OrderedJson::object();
    login["username"] = enc(username, userKey);
    login["password"] = enc(password, userKey);
    login["totp"] = nullptr;
    OrderedJson u = OrderedJson::object();
    u["uri"] = enc(uri, userKey);
    u["match"] = nullptr;
    login["uris"] = OrderedJson::array({u});
    OrderedJson c = OrderedJson::object();
    c["id"] = id.toStdString();
    c["type"] = 1;
    c["organizationId"] = nullptr;
    c["folderId"] = nullptr;
    c["name"] = enc(name, userKey);
    c["notes"] = enc(QStringLiteral("Notes of ") + name, userKey);
    c["favorite"] = false;
    c["reprompt"] = 0;
    c["login"] = std::move(login);
    c["fields"] = OrderedJson::array();
    c["collectionIds"] = OrderedJson::array();
    c["attachments"] = nullptr;
    c["key"] = nullptr;
    c["revisionDate"] = revisionDate.toStdString();
    c["deletedDate"] = nullptr;
    return c;
}

OrderedJson GeneratedVault::folderObject(const QString& id, const QString& name,
                                         const QString& revisionDate) const {
    OrderedJson f = OrderedJson::object();
    f["id"] = id.toStdString();
    f["name"] = enc(name, userKey);
    f["revisionDate"] = revisionDate.toStdString();
    return f;
}

GeneratedVault generateVault(int items, int folders, const SecureBytes* masterKey) {
    GeneratedVault v;
    // The caller's key is cloned, so it stays theirs; without one the vault gets a random master
    // key.
    v.masterKey = masterKey != nullptr ? masterKey->clone() : crypto::secureRandomKey(32);
    v.userKey = crypto::secureRandomKey(64);
    // The "enc" part comes first and the "mac" part second. stretchedOf joins them in the same
    // order, so a key wrapped here or after a password change opens the same way.
    const SecureBytes stretched = hkdfExpand(v.masterKey.span(), QStringLiteral("enc")) +
                                  hkdfExpand(v.masterKey.span(), QStringLiteral("mac"));
    v.protectedKey = encryptToEncString(v.userKey.span(), stretched);

    const QString revision = QStringLiteral("2026-01-02T03:04:05.000Z");
    OrderedJson folderList = OrderedJson::array();
    for (int f = 0; f < folders; ++f) {
        folderList.push_back(
            v.folderObject(QStringLiteral("folder-%1").arg(f), QStringLiteral("Folder %1").arg(f), revision));
    }
    OrderedJson ciphers = OrderedJson::array();
    for (int i = 0; i < items; ++i) {
        OrderedJson c =
            v.loginCipher(QStringLiteral("cipher-%1").arg(i), QStringLiteral("Item %1").arg(i),
                          QStringLiteral("user%1@example.com").arg(i), QStringLiteral("pw-%1").arg(i),
                          QStringLiteral("https://site%1.example/login").arg(i), revision);
        // Every fourth item gets a folder, and the folders > 0 test also keeps the modulo from
        // dividing by zero. With 3 folders, items 0, 4 and 8 land in folder-0, folder-1 and
        // folder-2; with 2 folders they all land in folder-0.
        if (folders > 0 && i % 4 == 0) {
            c["folderId"] = QStringLiteral("folder-%1").arg(i % folders).toStdString();
        }
        ciphers.push_back(std::move(c));
    }
    OrderedJson profile = OrderedJson::object();
    profile["id"] = "user-1";
    profile["email"] = "ada@example.com";
    profile["key"] = v.protectedKey.toStdString();
    // Stays null until moveIntoOrganization needs a key pair.
    profile["privateKey"] = nullptr;
    profile["organizations"] = OrderedJson::array();
    v.reply = OrderedJson::object();
    v.reply["profile"] = std::move(profile);
    v.reply["folders"] = std::move(folderList);
    v.reply["collections"] = OrderedJson::array();
    v.reply["ciphers"] = std::move(ciphers);
    v.reply["object"] = "sync";
    return v;
}

namespace {

// Later than the revision generateVault writes, so an edited record looks newer than a copy synced
// before.
const char* const kLaterRevision = "2026-04-01T00:00:00.000Z";

SecureBytes stretchedOf(const SecureBytes& masterKey) {
    return hkdfExpand(masterKey.span(), QStringLiteral("enc")) +
           hkdfExpand(masterKey.span(), QStringLiteral("mac"));
}

// Every encrypted string under the object, opened with one key and sealed with the other.
void reseal(OrderedJson& value, const SecureBytes& from, const SecureBytes& to) {
    // Walks down to the strings; numbers, booleans and nulls are left alone.
    if (value.is_object() || value.is_array()) {
        for (auto& inner : value) {
            reseal(inner, from, to);
        }
        return;
    }
    if (!value.is_string()) {
        return;
    }
    const auto parsed = tryParseEncString(QString::fromStdString(value.get<std::string>()));
    // Plain text such as a folder id does not parse and is kept, as are encrypted strings of
    // another type.
    if (!parsed || parsed->type != 2) {
        return;
    }
    // The first 32 bytes of the 64-byte key and the remaining 32 are passed separately. The string
    // must have been sealed with the from key.
    const SecureBytes plain = decryptEncString(*parsed, from.span().first(32), from.span().subspan(32));
    value = encryptToEncString(plain.span(), to).toStdString();
}

} // namespace

// Without rotate only the wrapping of the user key changes and the records keep their ciphertext;
// with it, a new user key replaces the old one and personal records are resealed.
void changeMasterPassword(GeneratedVault& vault, OrderedJson& reply, bool rotate) {
    vault.masterKey = crypto::secureRandomKey(32);
    if (rotate) {
        SecureBytes next = crypto::secureRandomKey(64);
        for (const char* list : {"ciphers", "folders"}) {
            for (auto& record : reply[list]) {
                const std::string id = record.value("id", std::string());
                // Organisation items are sealed with the organisation's key, so a new user key
                // does not touch them. Folders carry no organizationId and count as personal.
                const bool personal =
                    !record.contains("organizationId") || record["organizationId"].is_null();
                if (personal) {
                    for (auto& [key, value] : record.items()) {
                        if (key != "id" && key != "revisionDate") {
                            reseal(value, vault.userKey, next);
                        }
                    }
                    record["revisionDate"] = kLaterRevision;
                }
            }
        }
        OrderedJson& profile = reply["profile"];
        // The private key is sealed with the user key too. The pair itself stays the same, so
        // organisation keys wrapped for it still open.
        if (profile.contains("privateKey") && profile["privateKey"].is_string()) {
            reseal(profile["privateKey"], vault.userKey, next);
        }
        // Must follow every reseal above, which still needs the old key to decrypt.
        vault.userKey = std::move(next);
    }
    vault.protectedKey = encryptToEncString(vault.userKey.span(), stretchedOf(vault.masterKey));
    reply["profile"]["key"] = vault.protectedKey.toStdString();
}

// Expects an item that is still personal, since its fields are opened with the user key.
void moveIntoOrganization(const GeneratedVault& vault, OrderedJson& reply, const QString& cipherId,
                          const QString& organizationId, const QString& collectionId) {
    OrderedJson& profile = reply["profile"];
    // Keeps the plain organisation keys between calls, because the reply holds them only in
    // wrapped form. A second move into the same organisation reuses the key stored here.
    static std::map<std::string, SecureBytes> organizationKeys;
    const std::string org = organizationId.toStdString();
    if (!profile["privateKey"].is_string()) {
        profile["privateKey"] =
            encryptToEncString(crypto::RsaPrivateKey::generate(2048).toPkcs8Der().span(), vault.userKey)
                .toStdString();
    }
    bool member = false;
    for (const auto& o : profile["organizations"]) {
        member = member || o.value("id", std::string()) == org;
    }
    if (!member) {
        const auto der = parseEncString(QString::fromStdString(profile["privateKey"].get<std::string>()));
        const SecureBytes pkcs8 =
            decryptEncString(der, vault.userKey.span().first(32), vault.userKey.span().subspan(32));
        const auto rsa = crypto::RsaPrivateKey::fromPkcs8Der(pkcs8.span());
        SecureBytes key = crypto::secureRandomKey(64);
        const QByteArray wrapped = rsa.encryptOaepSha1(key.span());
        profile["organizations"].push_back(
            {{"id", org}, {"name", "Organisation"}, {"key", "4." + wrapped.toBase64().toStdString()}});
        organizationKeys.insert_or_assign(org, std::move(key));
    }
    // Throws std::out_of_range if the reply already lists the organisation but no earlier call
    // here added it.
    const SecureBytes& orgKey = organizationKeys.at(org);
    for (auto& record : reply["ciphers"]) {
        if (record.value("id", std::string()) != cipherId.toStdString()) {
            continue;
        }
        for (auto& [key, value] : record.items()) {
            if (key != "id" && key != "revisionDate") {
                reseal(value, vault.userKey, orgKey);
            }
        }
        record["organizationId"] = org;
        // Folders belong to one user, so the moved item leaves its folder and is placed by
        // collection instead.
        record["folderId"] = nullptr;
        record["collectionIds"] = OrderedJson::array({collectionId.toStdString()});
        record["revisionDate"] = kLaterRevision;
    }
    if (!reply.contains("collections") || !reply["collections"].is_array()) {
        reply["collections"] = OrderedJson::array();
    }
    // The name is sealed with the organisation key, like the items in it. An entry is appended on
    // each call, even when no cipher matched.
    reply["collections"].push_back(
        {{"id", collectionId.toStdString()},
         {"organizationId", org},
         {"name", encryptStringWithKey(QStringLiteral("Shared"), orgKey).toStdString()}});
}

} // namespace kelvory::test
