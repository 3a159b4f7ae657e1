#include "tests/support/generated_vault.h"

#include "core/enc_string.h"
#include "core/key_derivation.h"
#include "platform/crypto/secure_random.h"

namespace kelvory::test {

namespace {
std::string enc(const QString& text, const SecureBytes& key) {
    return encryptStringWithKey(text, key).toStdString();
}
} // namespace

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

GeneratedVault generateVault(int items, int folders) {
    GeneratedVault v;
    v.masterKey = crypto::secureRandomKey(32);
    v.userKey = crypto::secureRandomKey(64);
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
        if (folders > 0 && i % 4 == 0) {
            c["folderId"] = QStringLiteral("folder-%1").arg(i % folders).toStdString();
        }
        ciphers.push_back(std::move(c));
    }
    OrderedJson profile = OrderedJson::object();
    profile["id"] = "user-1";
    profile["email"] = "ada@example.com";
    profile["key"] = v.protectedKey.toStdString();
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

} // namespace kelvory::test
