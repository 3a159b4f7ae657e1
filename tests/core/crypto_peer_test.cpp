// The vault cryptography against an independent implementation (python3-cryptography and
// python3-argon2), with vectors the peer makes fresh on every run.
#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/key_derivation.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"
#include "tests/support/peer_process.h"

#include "tests/support/await.h"

#include <gtest/gtest.h>

using namespace kelvory;
using nlohmann::json;

namespace {

const QString kPeer = QStringLiteral("vault_crypto_peer.py");

QString qs(const json& j) {
    return QString::fromStdString(j.get<std::string>());
}

QByteArray utf8(const json& j) {
    return QByteArray::fromStdString(j.get<std::string>());
}

SecureBytes hexKey(const json& j) {
    return SecureBytes::fromByteArray(QByteArray::fromHex(utf8(j)));
}

PreloginResponse paramsOf(const json& p) {
    PreloginResponse out{.kdf = p.at("kdf").get<int>(), .kdfIterations = p.at("kdfIterations").get<int>()};
    if (p.contains("kdfMemory")) {
        out.kdfMemory = p.at("kdfMemory").get<int>();
    }
    if (p.contains("kdfParallelism")) {
        out.kdfParallelism = p.at("kdfParallelism").get<int>();
    }
    return out;
}

SecureBytes derive(const json& c) {
    return test::await(deriveMasterKey(utf8(c.at("email")), paramsOf(c.at("params")),
                                       SecureBytes::fromByteArray(utf8(c.at("password")))));
}

} // namespace

TEST(CryptoPeer, MasterKeysPasswordHashesAndStretchedKeysMatch) {
    const json cases = test::runPeer(kPeer, {"kdf-vectors"});
    ASSERT_TRUE(cases.is_array());
    ASSERT_EQ(cases.size(), 4u);
    for (const json& c : cases) {
        SCOPED_TRACE(c.at("params").dump());
        const SecureBytes key = derive(c);
        EXPECT_EQ(key.toByteArray().toHex(), utf8(c.at("masterKey")));
        EXPECT_EQ(hashMasterPassword(key, crypto::view(utf8(c.at("password")))), qs(c.at("passwordHash")));
        EXPECT_EQ(hkdfExpand(key.span(), "enc").toByteArray().toHex(), utf8(c.at("encKey")));
        EXPECT_EQ(hkdfExpand(key.span(), "mac").toByteArray().toHex(), utf8(c.at("macKey")));
    }
}

TEST(CryptoPeer, EncStringsWrittenByThePeerDecryptAndTamperedOnesFail) {
    const json made = test::runPeer(kPeer, {"make-encstrings"});
    const SecureBytes key = hexKey(made.at("key"));
    for (const json& c : made.at("good")) {
        const EncString value = parseEncString(qs(c.at("text")));
        EXPECT_EQ(
            QString::fromUtf8(
                decryptEncString(value, key.span().subspan(0, 32), key.span().subspan(32)).toByteArray()),
            qs(c.at("plain")));
    }
    for (const auto& [name, text] : made.at("bad").items()) {
        SCOPED_TRACE(name);
        const EncString value = parseEncString(qs(text));
        try {
            decryptEncString(value, key.span().subspan(0, 32), key.span().subspan(32));
            ADD_FAILURE() << "decrypted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.message(), "HMAC verification failed");
        }
    }
}

TEST(CryptoPeer, EncStringsWrittenHereDecryptInThePeer) {
    const SecureBytes key = crypto::secureRandomKey(64);
    const QStringList plains{"", "a", "exactly sixteen!", "ünïcödé ✓ 🔑", QString(500, 'x')};
    json texts = json::array();
    for (const QString& p : plains) {
        texts.push_back(encryptStringWithKey(p, key).toStdString());
    }
    const json opened = test::runPeer(kPeer, {"open-encstrings"},
                                      {{"key", key.toByteArray().toHex().toStdString()}, {"texts", texts}});
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(plains.size()));
    for (qsizetype i = 0; i < plains.size(); ++i) {
        EXPECT_EQ(qs(opened[static_cast<std::size_t>(i)]), plains[i]);
    }
}

TEST(CryptoPeer, AnAccountsUserKeyOrganisationKeysAndItemKeysUnlock) {
    for (const json& params :
         {json{{"kdf", 0}, {"kdfIterations", 5000}},
          json{{"kdf", 1}, {"kdfIterations", 1}, {"kdfMemory", 16}, {"kdfParallelism", 2}}}) {
        SCOPED_TRACE(params.dump());
        const json request{
            {"params", params}, {"email", "peer@example.org"}, {"password", "correct horse ✓"}};
        const json account = test::runPeer(kPeer, {"make-account"}, request);

        Crypto store;
        store.setMasterKey(derive(request));
        store.unlockUserKey(qs(account.at("protectedKey")));
        ASSERT_TRUE(store.isUnlocked());
        const SecureBytes userKey = hexKey(account.at("userKey"));
        EXPECT_TRUE(store.cipherItemKey(std::nullopt, std::nullopt)->equals(userKey));

        QList<std::pair<QString, QString>> orgKeys;
        for (const json& pair : account.at("orgKeys")) {
            orgKeys.append({qs(pair[0]), qs(pair[1])});
        }
        store.loadOrgKeys(qs(account.at("privateKey")), orgKeys);
        EXPECT_TRUE(store.hasOrgKey("org-good"));
        EXPECT_FALSE(store.hasOrgKey("org-short"));
        EXPECT_FALSE(store.hasOrgKey("org-wrong-type"));
        EXPECT_FALSE(store.hasOrgKey("org-garbage"));
        EXPECT_EQ(store.decryptWithOrgKey(qs(account.at("orgName")), "org-good"), "Organisation name");

        const auto itemKey = store.cipherItemKey(qs(account.at("itemKey")), std::nullopt);
        ASSERT_TRUE(itemKey.has_value());
        EXPECT_EQ(store.decryptWithKey(qs(account.at("itemSecret")), *itemKey), "user item secret");
        const auto orgItemKey = store.cipherItemKey(qs(account.at("orgItemKey")), QStringLiteral("org-good"));
        ASSERT_TRUE(orgItemKey.has_value());
        EXPECT_EQ(store.decryptWithKey(qs(account.at("orgItemSecret")), *orgItemKey),
                  "organisation item secret");
    }
}

TEST(CryptoPeer, DatabaseBlobsReadInBothAlphabetsAndThePeerReadsOurs) {
    const json made = test::runPeer(kPeer, {"make-blobs"});
    const auto key = codec::base64UrlDecode(qs(made.at("key")));
    ASSERT_TRUE(key.has_value());
    DbCrypto db(SecureBytes::fromByteArray(*key));
    json ours = json::array();
    QStringList texts;
    for (const json& blob : made.at("blobs")) {
        EXPECT_EQ(test::await(db.decryptBlob(qs(blob.at("url")))), qs(blob.at("text")));
        EXPECT_EQ(test::await(db.decryptBlob(qs(blob.at("standard")))), qs(blob.at("text")));
        texts << qs(blob.at("text"));
        ours.push_back(test::await(db.encryptBlob(texts.last())).toStdString());
    }
    // A text sealed in several parts reads in the peer as one.
    QString large;
    while (large.size() < 1700000) {
        large += QStringLiteral("Zürich ✓ 🔑 ") + QString::number(large.size());
    }
    texts << large;
    ours.push_back(test::await(db.encryptBlob(large)).toStdString());
    const json opened = test::runPeer(kPeer, {"open-blobs"}, {{"key", made.at("key")}, {"blobs", ours}});
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(qs(opened[static_cast<std::size_t>(i)]), texts[i]);
    }
}
