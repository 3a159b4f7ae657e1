/*
 * Checks how the connector turns shares and items into vault items, using data made outside the
 * code under test: gpg encrypts the share keys and a Python peer seals the items. Tests of sealed
 * items fill the fake service, sign in and then fetch, because signing in stores the account key.
 * That private key opens a share key, and the share key opens an item. Other tests fetch plain
 * items, or call the protobuf reader and the AES-GCM opener directly.
 */
#include "exchange/external/external_errors.h"
#include "exchange/proton/proton_items.h"
#include "platform/crypto/secure_random.h"

#include "tests/proton/gpg_home.h"
#include "tests/proton/proton_rig.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace kelvory {
namespace {

using test::await;
using test::b64;

// Goes both to the peer that derives the gpg passphrase and into the service's key salts; if the
// two differed, the connector's passphrase would not unlock the key.
const char* kKeySalt = "AAECAwQFBgcICQoLDA0ODw==";

// Items sealed by the Python peer under the share key.
std::vector<std::string> sealed(const QByteArray& shareKey, const nlohmann::json& items) {
    const auto out = test::runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("seal-items")},
                                   {{"shareKey", shareKey.toHex().toStdString()}, {"items", items}});
    return out["data"].get<std::vector<std::string>>();
}

// Base64 wrapped at 64 characters with its fill dropped, as the service may send it.
std::string wrapped(const QByteArray& bytes) {
    std::string text = b64(bytes);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    // The step is 65 because the inserted newline takes a place too. With 130 characters, breaks
    // go in at 64 and 129, giving lines of 64, 64 and 2; exactly 64 characters get no break.
    for (std::size_t at = 64; at < text.size(); at += 65) {
        text.insert(at, "\n");
    }
    return text;
}

// Fixture for sealed items, run once per key kind. The gpg home is shared by the suite while each
// test gets its own rig, so keys carry over between tests but tokens and shares do not.
class ProtonItems : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        s_gpg = new test::GpgHome();
        s_gpg->makeKey(QStringLiteral("stranger@proton.test"), false, QStringLiteral("other"));
    }
    static void TearDownTestSuite() { delete s_gpg; }

    test::ProtonRig rig;
    QString address;

    // An account whose key gpg made with the passphrase Python's bcrypt derives, RSA or
    // Curve25519 by the parameter.
    void SetUp() override {
        const bool rsa = GetParam();
        address = rsa ? QStringLiteral("rsa@proton.test") : QStringLiteral("ecc@proton.test");
        const QString passphrase = QString::fromStdString(test::runPeer(
            QStringLiteral("proton_peer.py"), {QStringLiteral("key-passphrase")},
            {{"password", rig.api.password.toStdString()}, {"keySalt", kKeySalt}})["passphrase"]);
        // SetUp runs before each test, but a key is made once per address. Later tests export it
        // with a freshly derived passphrase, so the rig's password and kKeySalt must stay the same
        // from test to test.
        if (!s_made.contains(address)) {
            s_gpg->makeKey(address, rsa, passphrase);
            s_made << address;
        }
        rig.api.keys = {{{"ID", "k1"},
                         {"Primary", 1},
                         {"PrivateKey", s_gpg->armoredSecretKey(address, passphrase).toStdString()}}};
        rig.api.keySalts = {{{"ID", "k1"}, {"KeySalt", kKeySalt}}};
    }

    // Encrypts the raw share key to one recipient, the account itself when no other is given. An
    // item picks this key by naming the same rotation in its own KeyRotation.
    nlohmann::json shareKeyEntry(int rotation, const QByteArray& key, const QString& to = {}) {
        return {{"KeyRotation", rotation},
                {"Key", wrapped(s_gpg->encrypt(key, {to.isEmpty() ? address : to}))}};
    }
    // Call this after the service's keys are set: it stores the private key and passphrase that a
    // later fetch needs for sealed items.
    void signIn() { await(rig.connector->protonSrpLogin(rig.api.email, rig.api.password)); }
    QList<VaultItem> fetch() { return await(rig.connector->fetchItems()); }

    static inline test::GpgHome* s_gpg = nullptr;
    // Addresses whose keys already exist in s_gpg; SetUp skips makeKey for those listed here.
    static inline QStringList s_made;
};

TEST_P(ProtonItems, LoginsAndNotesOfEveryShareDecryptInReplyOrder) {
    const QByteArray keyA = crypto::secureRandomBytes(32);
    const QByteArray oldB = crypto::secureRandomBytes(32);
    const QByteArray keyB = crypto::secureRandomBytes(32);
    const auto a = sealed(
        keyA, {
                  {{"name", "Mail"},
                   {"note", "the note"},
                   {"login",
                    {{"email", "ann@mail.test"},
                     {"username", "ann"},
                     {"password", "pw-1"},
                     {"urls", {"https://mail.test", "", "https://alt.test"}},
                     {"totp", "otpauth://totp/x?secret=ABC"}}}},
                  {{"name", "By e-mail"}, {"login", {{"email", "bob@mail.test"}, {"password", "pw-2"}}}},
                  {{"name", "Plans"}, {"note", "secret plans"}},
                  {{"name", "Sealed for rotation 7"}},
              });
    std::string tampered = sealed(keyA, {{{"name", "Tampered"}}})[0];
    // A different but valid base64 character keeps the text decodable and changes the bytes, so
    // the AES-GCM tag check must reject it. Index 20 opens the sixth group of four and so alters
    // byte 15 (20 / 4 * 3).
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    // An item message with a field of wire type 3 after the metadata.
    const auto b = sealed(keyB, {
                                    {{"name", "Nobody"}, {"login", {{"password", "pw-3"}}}},
                                    {{"rawHex", "0a060a044e616d65"
                                                "1b"}},
                                });
    // This share has a key for rotation 1 alone, so i4, which names rotation 7, cannot be opened.
    // The last entry has no Data and is read from its plain fields, with ID and Title as their
    // names.
    rig.api.addShare(QStringLiteral("share-a"), {shareKeyEntry(1, keyA)},
                     {{{"ItemID", "i1"}, {"KeyRotation", 1}, {"Data", a[0]}},
                      {{"ItemID", "i2"}, {"KeyRotation", 1}, {"Data", a[1]}},
                      {{"ItemID", "i3"}, {"KeyRotation", 1}, {"Data", a[2]}},
                      {{"ItemID", "i4"}, {"KeyRotation", 7}, {"Data", a[3]}},
                      {{"ItemID", "i5"}, {"KeyRotation", 1}, {"Data", tampered}},
                      {{"ID", "p1"}, {"Title", "Plain"}, {"Username", "u"}, {"URL", ""}, {"Note", ""}}});
    // Two keys of one rotation: the later one counts.
    rig.api.addShare(QStringLiteral("share-b"), {shareKeyEntry(2, oldB), shareKeyEntry(2, keyB)},
                     {{{"ItemID", "j1"}, {"KeyRotation", 2}, {"Data", b[0]}},
                      {{"ItemID", "j2"}, {"KeyRotation", 2}, {"Data", b[1]}, {"Name", "From plain fields"}}});
    signIn();
    const QList<VaultItem> items = fetch();
    // Eight entries go in: i4 and i5 are skipped and six come back. ASSERT stops on a wrong size
    // before the indexing below.
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(rig.connector->skippedItemCount(), 2);

    const VaultItem& mail = items[0];
    EXPECT_EQ(mail.id, QStringLiteral("i1"));
    EXPECT_EQ(mail.type, CipherType::login);
    EXPECT_EQ(mail.name, QStringLiteral("Mail"));
    EXPECT_EQ(mail.notes, QStringLiteral("the note"));
    ASSERT_TRUE(mail.login);
    EXPECT_EQ(mail.login->username, QStringLiteral("ann"));
    EXPECT_EQ(mail.login->password, QStringLiteral("pw-1"));
    EXPECT_EQ(mail.login->totp, QStringLiteral("otpauth://totp/x?secret=ABC"));
    // An empty address inside sealed content keeps its place in the list, unlike the empty URL of
    // the plain item further down, which yields no entry.
    EXPECT_EQ(mail.login->uris, (QStringList{"https://mail.test", "", "https://alt.test"}));
    EXPECT_EQ(mail.revisionDate, rig.clock->now());

    // With no username the e-mail takes its place; the first item had both, and there the username
    // won.
    EXPECT_EQ(items[1].login->username, QStringLiteral("bob@mail.test"));
    EXPECT_EQ(items[1].notes, std::nullopt);

    EXPECT_EQ(items[2].type, CipherType::secureNote);
    EXPECT_EQ(items[2].name, QStringLiteral("Plans"));
    EXPECT_EQ(items[2].notes, QStringLiteral("secret plans"));
    EXPECT_FALSE(items[2].login);

    EXPECT_EQ(items[3].id, QStringLiteral("p1"));
    EXPECT_EQ(items[3].name, QStringLiteral("Plain"));
    EXPECT_EQ(items[3].login->username, QStringLiteral("u"));
    EXPECT_TRUE(items[3].login->uris.isEmpty());
    EXPECT_EQ(items[3].notes, std::nullopt);

    // j1 was sealed under keyB, so its arrival shows that the second key of rotation 2 was used,
    // not oldB. With neither username nor e-mail, the username is left unset rather than empty.
    EXPECT_EQ(items[4].id, QStringLiteral("j1"));
    EXPECT_EQ(items[4].login->username, std::nullopt);
    EXPECT_EQ(items[4].login->password, QStringLiteral("pw-3"));

    // The sealed content ends in a wire type the reader rejects, so the plain Name is used instead
    // of skipping the item.
    EXPECT_EQ(items[5].id, QStringLiteral("j2"));
    EXPECT_EQ(items[5].name, QStringLiteral("From plain fields"));
}

TEST_P(ProtonItems, WithoutAStoredKeySealedItemsAreSkippedNotImportedEmpty) {
    const QByteArray key = crypto::secureRandomBytes(32);
    const auto data = sealed(key, {{{"name", "Sealed"}}});
    // Of the three entries, i1 needs a key, i2 has a plain name and i3 has neither data nor name,
    // so i1 and i3 make up the skipped count of 2.
    rig.api.addShare(
        QStringLiteral("s"), {shareKeyEntry(0, key)},
        {{{"ItemID", "i1"}, {"Data", data[0]}}, {{"ItemID", "i2"}, {"Name", "Plain"}}, {{"ItemID", "i3"}}});
    // Has to come before signIn, which then finds no key to store.
    rig.api.keys = nlohmann::json::array();
    signIn();
    const QList<VaultItem> items = fetch();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].name, QStringLiteral("Plain"));
    EXPECT_EQ(rig.connector->skippedItemCount(), 2);
}

TEST_P(ProtonItems, AShareKeyForSomeoneElseOpensNothing) {
    const QByteArray key = crypto::secureRandomBytes(32);
    const auto data = sealed(key, {{{"name", "Sealed"}}});
    // The share key is encrypted to the other identity, so the account's private key cannot open
    // it. The fetch still succeeds and counts the item as skipped.
    rig.api.addShare(QStringLiteral("s"), {shareKeyEntry(0, key, QStringLiteral("stranger@proton.test"))},
                     {{{"ItemID", "i1"}, {"Data", data[0]}}});
    signIn();
    EXPECT_TRUE(fetch().isEmpty());
    EXPECT_EQ(rig.connector->skippedItemCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, ProtonItems, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Rsa" : "Curve25519"; });

// Fixture without gpg keys or a sign-in; a test that needs a token puts it in the store itself.
class ProtonFetch : public ::testing::Test {
protected:
    test::ProtonRig rig;
};

TEST_F(ProtonFetch, NotConnectedFailsBeforeAnyRequest) {
    const auto e = test::thrownBy<ExternalStateError>([&] { await(rig.connector->fetchItems()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), external_error::protonPassNotConnected);
    EXPECT_TRUE(rig.api.server.requests().empty());
}

TEST_F(ProtonFetch, AFailingListOrAReplyOfTheWrongShapeFailsTheWholeFetch) {
    rig.store->values.insert(proton_keys::accessToken, rig.api.accessToken);
    rig.api.addShare(QStringLiteral("s"), nlohmann::json::array(), {{{"ItemID", "i1"}, {"Name", "Plain"}}});
    EXPECT_EQ(await(rig.connector->fetchItems()).size(), 1);

    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a share id that is a number",
         [&] {
             rig.api.shares.push_back({{"ShareID", 5}});
         }},
        {"a share that is no object", [&] { rig.api.shares.push_back("s"); }},
        {"a key rotation that is a text",
         [&] {
             rig.api.shareKeys["s"] = {{{"KeyRotation", "1"}, {"Key", "AA"}}};
         }},
        {"an item name that is a number",
         [&] {
             rig.api.items["s"] = {{{"ItemID", "i1"}, {"Name", 3}}};
         }},
        {"an item that is no object", [&] { rig.api.items["s"] = {1}; }},
    };
    for (const auto& c : cases) {
        // Copies put back after each change keep the cases apart; a bad share left over from the
        // first would make later ones fail for the wrong reason.
        const auto shares = rig.api.shares;
        const auto keys = rig.api.shareKeys;
        const auto items = rig.api.items;
        c.change();
        EXPECT_EQ(test::failureOf([&] { await(rig.connector->fetchItems()); }).code,
                  QStringLiteral("proton_reply_invalid"))
            << c.what;
        rig.api.shares = shares;
        rig.api.shareKeys = keys;
        rig.api.items = items;
    }
    // The service now expects another token than the stored one, and its HTTP error has to reach
    // the caller instead of ending in an empty list.
    rig.api.accessToken = QStringLiteral("expired");
    const auto http = test::thrownBy<HttpError>([&] { await(rig.connector->fetchItems()); });
    ASSERT_TRUE(http);
    EXPECT_EQ(http->status(), 401);
}

TEST(ProtonContent, TheProtobufReaderFollowsTheWireFormat) {
    const auto parse = [](const char* hex) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        return parseProtonItemContent(crypto::view(bytes));
    };
    // Unknown fields of every skippable wire type around the metadata; a repeated name's last
    // occurrence wins.
    const ProtonItemContent c = parse("0801"
                                      "1101020304050607"
                                      "08"
                                      "1d01020304"
                                      "2a03616263"
                                      "0a0c0a01610a01621201780a0163");
    EXPECT_EQ(c.name, QStringLiteral("c"));
    EXPECT_EQ(c.note, QStringLiteral("x"));
    EXPECT_FALSE(c.login);
    // Field 1 with another wire type is skipped, not read as metadata.
    EXPECT_EQ(parse("0d01020304").name, QString());
    // Malformed UTF-8 becomes U+FFFD.
    EXPECT_EQ(parse("0a030a01ff").name, QString(QChar(0xFFFD)));
    // An empty TOTP is none; a field past the end fails.
    EXPECT_EQ(parse("12022200").login->totp, std::nullopt);
    EXPECT_EQ(test::failureOf([&] { parse("0a05"); }).code, QStringLiteral("proton_item_unreadable"));
    // 0x1b is 27, or 3 * 8 + 3: field 3 with wire type 3, the type the detail names.
    EXPECT_EQ(test::failureOf([&] { parse("0a011b"); }).detail, QStringLiteral("Unknown wire type: 3"));
    // A skipped field running past the end ends the message.
    EXPECT_EQ(parse("0a030a0161"
                    "2aff01")
                  .name,
              QStringLiteral("a"));

    // Eleven bytes carry 77 one bits, seven each, more than the 64 that fit. The reader drops the
    // excess and returns all ones instead of failing.
    const QByteArray wide = QByteArray::fromHex("ffffffffffffffffffff7f");
    ProtobufReader big(crypto::view(wide));
    EXPECT_EQ(big.readVarint(), std::numeric_limits<std::uint64_t>::max());
}

TEST(ProtonContent, AesGcmOpenRefusesShortInputWrongKeysAndTags) {
    const QByteArray key = crypto::secureRandomBytes(32);
    const QByteArray data =
        QByteArray::fromBase64(QByteArray::fromStdString(sealed(key, {{{"name", "x"}}})[0]));
    ASSERT_TRUE(aesGcmOpen(crypto::view(data), crypto::view(key)));
    QByteArray badTag = data;
    badTag[badTag.size() - 1] = static_cast<char>(badTag.back() ^ 1);
    EXPECT_FALSE(aesGcmOpen(crypto::view(badTag), crypto::view(key)));
    EXPECT_FALSE(aesGcmOpen(crypto::view(data.left(27)), crypto::view(key)));
    // Sixteen bytes is an AES key length too, but the data was sealed under all 32, so half the
    // key must not open it.
    EXPECT_FALSE(aesGcmOpen(crypto::view(data), crypto::view(key.left(16))));
}

} // namespace
} // namespace kelvory
