/*
 * Checks how a vault item becomes the JSON request sent to the server, and how the subject is read
 * out of a JWT. The request tests build an item, usually with loginItem, pass it to
 * buildCipherRequest together with the key store of a Vault, and open the encrypted values under
 * the key they expect. Updates also need a cached server copy, made by cachedLogin, from which the
 * request takes values the item does not hold. Key order is compared along with content, so
 * reordering the output fails these tests. The refusal tests catch the AppError and compare its
 * code or message.
 */
#include "core/cipher_request.h"
#include "core/jwt.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"
#include "tests/support/unlocked_vault.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

// What the request holds under the key, decrypted; null stays null.
OrderedJson open(const OrderedJson& value, const SecureBytes& key) {
    // Absent values are sent as JSON null, and get<std::string>() would throw on one.
    if (value.is_null()) {
        return nullptr;
    }
    // The first 32 bytes of the key and the remainder are passed as separate keys, so callers need
    // a 64-byte key. The type check is an EXPECT because a fatal ASSERT cannot be used in a
    // function that returns a value.
    const EncString parsed = parseEncString(QString::fromStdString(value.get<std::string>()));
    EXPECT_EQ(parsed.type, 2);
    return decryptEncString(parsed, key.span().subspan(0, 32), key.span().subspan(32))
        .toByteArray()
        .toStdString();
}

// Returns the keys in the order the object holds them, so comparing with a literal vector checks
// the order and the absence of extra keys in one step.
std::vector<std::string> keysOf(const OrderedJson& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) {
        out.push_back(k);
    }
    return out;
}

using test::appErrorOf;
using Vault = test::UnlockedVault;

// A fixed clock makes generated dates exact: the last argument is milliseconds, so this instant is
// written as 2026-03-04T05:06:07.089Z.
const DateTime kNow = DateTime::utcFromFields(2026, 3, 4, 5, 6, 7, 89);

// The values are chosen to pair with cachedLogin: the same id and name, one URI that the cached
// copy also has and one that it lacks. The expiry carries a +02:00 offset so that conversion to
// UTC shows in the output.
VaultItem loginItem() {
    VaultItem item = VaultItem::createNew(CipherType::login, kNow);
    item.id = "c-1";
    item.name = "Bank";
    item.notes = "my notes";
    item.folderId = "f-1";
    item.collectionIds = {"col-a", "col-b"};
    item.favorite = true;
    item.reprompt = 1;
    item.tags = {"work", "money"};
    item.login = ItemLogin{.username = "anna",
                           .password = "new secret",
                           .totp = "JBSWY3DPEHPK3PXP",
                           .uris = {"https://kept.example", "https://new.example"},
                           .passwordExpiresAt = DateTime::parseIso8601(u"2027-01-02T03:04:05+02:00")};
    return item;
}

// The server's copy of loginItem: own item key, PascalCase login keys, six history entries.
CachedCipher cachedLogin(const Vault& v, const SecureBytes& itemKey, const QString& oldPassword) {
    // Six entries are one more than the five a request may carry, so the cut shows even when no
    // password is added. Entry i is dated the first of month i + 1, from 2025-01-01 to 2025-06-01.
    // The passwords are plain markers, not real ciphertext, so the tests can follow them by text.
    OrderedJson history = OrderedJson::array();
    for (int i = 0; i < 6; ++i) {
        history.push_back({{"Password", "2.old-" + std::to_string(i)},
                           {"LastUsedDate", "2025-0" + std::to_string(i + 1) + "-01T00:00:00Z"}});
    }
    // Key spelling is mixed on purpose: PascalCase and camelCase both occur, even among the URIs.
    // The third URI cannot be decrypted, and an update must still succeed with it present. The
    // null autofillOnPageLoad stands before the PascalCase true, so a lookup that stopped at the
    // first spelling would lose the value.
    OrderedJson raw = {
        {"id", "c-1"},
        {"name", Vault::enc("Bank", itemKey)},
        {"Login",
         {{"Password", Vault::enc(oldPassword, itemKey)},
          {"Uris",
           {{{"Uri", Vault::enc("https://kept.example", itemKey)}, {"Match", 3}},
            {{"uri", Vault::enc("https://changed.example", itemKey)}, {"match", 1}},
            {{"uri", "2.garbage|garbage|garbage"}, {"match", 2}}}},
          {"Fido2Credentials", {{{"credentialId", "cred"}}}},
          {"autofillOnPageLoad", nullptr},
          {"AutofillOnPageLoad", true},
          {"passwordRevisionDate", "2025-06-01T00:00:00Z"}}},
        {"PasswordHistory", history},
    };
    // The item key is itself encrypted under the user key. The same text goes into raw and into
    // the parsed cipher below, because the tests compare the request with raw but alter cipher.key
    // to provoke a key failure.
    raw["Key"] = encryptToEncString(itemKey.span(), v.userKey).toStdString();
    CachedCipher cached;
    cached.raw = raw;
    cached.cipher.id = "c-1";
    cached.cipher.type = 1;
    cached.cipher.key = QString::fromStdString(raw["Key"].get<std::string>());
    cached.cipher.name = QString::fromStdString(raw["name"].get<std::string>());
    // Seven fractional digits are more than the millisecond format used for kNow can hold, so this
    // date survives only if it is sent back as text, without parsing and reformatting.
    cached.cipher.revisionDate = "2026-01-01T10:00:00.1234567Z";
    return cached;
}

} // namespace

TEST(CipherRequest, ANewLoginIsEncryptedWithTheUserKeyInTheServersKeyOrder) {
    Vault v;
    // The second argument marks the item as new; updates pass false and then need a cached copy.
    const OrderedJson r =
        buildCipherRequest(loginItem(), true, {.encryptedFor = "user-1", .now = kNow}, v.store);

    EXPECT_EQ(keysOf(r),
              (std::vector<std::string>{"encryptedFor", "type", "name", "notes", "folderId", "organizationId",
                                        "collectionIds", "favorite", "reprompt", "fields", "tags", "login"}));
    EXPECT_EQ(r["encryptedFor"], "user-1");
    EXPECT_EQ(r["type"], 1);
    EXPECT_EQ(open(r["name"], v.userKey), "Bank");
    EXPECT_EQ(open(r["notes"], v.userKey), "my notes");
    EXPECT_EQ(r["folderId"], "f-1");
    EXPECT_TRUE(r["organizationId"].is_null());
    EXPECT_EQ(r["collectionIds"], OrderedJson({"col-a", "col-b"}));
    EXPECT_EQ(r["favorite"], true);
    EXPECT_EQ(r["reprompt"], 1);
    EXPECT_EQ(r["tags"], OrderedJson({"work", "money"}));

    const OrderedJson& login = r["login"];
    // A new login has no fido2Credentials, autofillOnPageLoad or passwordRevisionDate, since those
    // appear only when there is a server copy to carry them over from.
    EXPECT_EQ(keysOf(login),
              (std::vector<std::string>{"username", "password", "totp", "uris", "passwordExpiresAt"}));
    EXPECT_EQ(open(login["username"], v.userKey), "anna");
    EXPECT_EQ(open(login["password"], v.userKey), "new secret");
    EXPECT_EQ(open(login["totp"], v.userKey), "JBSWY3DPEHPK3PXP");
    ASSERT_EQ(login["uris"].size(), 2u);
    EXPECT_EQ(keysOf(login["uris"][0]), (std::vector<std::string>{"uri", "match"}));
    EXPECT_EQ(open(login["uris"][1]["uri"], v.userKey), "https://new.example");
    // With no cached copy there is no earlier match value to keep, so even the first URI gets
    // null.
    EXPECT_TRUE(login["uris"][0]["match"].is_null());
    // 03:04:05 at +02:00 is 01:04:05 in UTC, and the milliseconds are written even when they are
    // zero.
    EXPECT_EQ(login["passwordExpiresAt"], "2027-01-02T01:04:05.000Z");

    // Without a token, and with a cache entry that the new-item form must ignore.
    const CachedCipher other = cachedLogin(v, crypto::secureRandomKey(64), "x");
    const OrderedJson noToken =
        buildCipherRequest(loginItem(), true, {.cached = &other, .now = kNow}, v.store);
    EXPECT_TRUE(noToken["encryptedFor"].is_null());
    EXPECT_FALSE(noToken.contains("key") || noToken.contains("lastKnownRevisionDate") ||
                 noToken.contains("passwordHistory"));
    // The ignored cache entry has its own item key, so opening the name with the user key shows
    // that this key was not picked up either.
    EXPECT_EQ(open(noToken["name"], v.userKey), "Bank");
}

TEST(CipherRequest, EachTypeSendsOnlyItsOwnPartAndAnAbsentPartAsNulls) {
    Vault v;
    const auto build = [&](const VaultItem& item) {
        return buildCipherRequest(item, true, {.now = kNow}, v.store);
    };

    VaultItem card = VaultItem::createNew(CipherType::card, kNow);
    card.card = ItemCard{.cardholderName = "A N", .number = "4111", .code = "123"};
    const OrderedJson c = build(card);
    EXPECT_EQ(c["type"], 3);
    EXPECT_FALSE(c.contains("login"));
    // Only three card values were set, yet all six keys are expected: an unset value is sent as
    // null, not left out.
    EXPECT_EQ(keysOf(c["card"]),
              (std::vector<std::string>{"cardholderName", "brand", "number", "expMonth", "expYear", "code"}));
    EXPECT_EQ(open(c["card"]["number"], v.userKey), "4111");
    EXPECT_TRUE(c["card"]["brand"].is_null());

    VaultItem identity = VaultItem::createNew(CipherType::identity, kNow);
    // Two values from the middle and the end of the long key list are set, so a value written
    // under a neighbouring key would be noticed.
    identity.identity = ItemIdentity{.address3 = "third line", .licenseNumber = "L-9"};
    const OrderedJson i = build(identity);
    EXPECT_EQ(i["type"], 4);
    EXPECT_EQ(
        keysOf(i["identity"]),
        (std::vector<std::string>{"title", "firstName", "middleName", "lastName", "address1", "address2",
                                  "address3", "city", "state", "postalCode", "country", "company", "email",
                                  "phone", "ssn", "username", "passportNumber", "licenseNumber"}));
    EXPECT_EQ(open(i["identity"]["address3"], v.userKey), "third line");
    EXPECT_EQ(open(i["identity"]["licenseNumber"], v.userKey), "L-9");

    const OrderedJson note = build(VaultItem::createNew(CipherType::secureNote, kNow));
    EXPECT_EQ(note["type"], 2);
    EXPECT_EQ(note["secureNote"], OrderedJson({{"type", 0}}));
    EXPECT_TRUE(note["notes"].is_null());

    const OrderedJson ssh = build(VaultItem::createNew(CipherType::sshKey, kNow));
    EXPECT_EQ(ssh["type"], 5);
    EXPECT_EQ(ssh["sshKey"],
              OrderedJson({{"privateKey", nullptr}, {"publicKey", nullptr}, {"keyFingerprint", nullptr}}));

    // Resetting the login part must give the same object shape as a login with nothing filled in.
    // The URI list becomes an empty array, unlike the other members, which become null.
    VaultItem bare = VaultItem::createNew(CipherType::login, kNow);
    bare.login.reset();
    EXPECT_EQ(build(bare)["login"], OrderedJson({{"username", nullptr},
                                                 {"password", nullptr},
                                                 {"totp", nullptr},
                                                 {"uris", OrderedJson::array()},
                                                 {"passwordExpiresAt", nullptr}}));
}

TEST(CipherRequest, CustomFieldsEncryptNamesAndValuesButNotLinkedValues) {
    Vault v;
    VaultItem item = VaultItem::createNew(CipherType::secureNote, kNow);
    // One field of each kind: the request numbers hidden as 1, boolean as 2 and linked as 3. A
    // missing name and a missing value are tried on separate fields, so each null can be traced to
    // its cause.
    item.fields = {
        CustomField{.name = "pin", .value = "1234", .type = CustomFieldType::hidden},
        CustomField{.name = std::nullopt, .value = "true", .type = CustomFieldType::boolean},
        CustomField{.name = "user", .value = "as-is", .type = CustomFieldType::linked, .linkedId = 100},
        CustomField{.name = "empty", .value = std::nullopt, .type = CustomFieldType::text}};
    const OrderedJson f = buildCipherRequest(item, true, {.now = kNow}, v.store)["fields"];
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(keysOf(f[0]), (std::vector<std::string>{"name", "value", "type", "linkedId"}));
    EXPECT_EQ(open(f[0]["name"], v.userKey), "pin");
    EXPECT_EQ(open(f[0]["value"], v.userKey), "1234");
    EXPECT_EQ(f[0]["type"], 1);
    EXPECT_TRUE(f[0]["linkedId"].is_null());
    EXPECT_TRUE(f[1]["name"].is_null());
    EXPECT_EQ(f[1]["type"], 2);
    // A linked field's value is compared directly, without open, because it is sent unencrypted.
    EXPECT_EQ(f[2]["value"], "as-is");
    EXPECT_EQ(f[2]["type"], 3);
    EXPECT_EQ(f[2]["linkedId"], 100);
    EXPECT_TRUE(f[3]["value"].is_null());
}

TEST(CipherRequest, AnOrganisationItemIsEncryptedWithItsOrganisationsKey) {
    Vault v;
    VaultItem item = loginItem();
    item.organizationId = "org-1";
    const OrderedJson r = buildCipherRequest(item, true, {.now = kNow}, v.store);
    EXPECT_EQ(r["organizationId"], "org-1");
    EXPECT_EQ(open(r["name"], v.orgKey), "Bank");

    // When the organisation's key is not loaded the build must fail. Falling back to the user key
    // would produce a request that encrypts the item under a key that does not belong to its
    // organisation.
    item.organizationId = "org-not-loaded";
    const AppError e = appErrorOf([&] { buildCipherRequest(item, true, {.now = kNow}, v.store); });
    EXPECT_EQ(e.code(), "cipher_key_unavailable");
    EXPECT_EQ(e.message(), "cipher key non disponibile");
}

TEST(CipherRequest, AnUpdateCarriesOverTheServersValuesAndRecordsTheChangedPassword) {
    Vault v;
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    const CachedCipher cached = cachedLogin(v, itemKey, "old secret");
    const OrderedJson r = buildCipherRequest(
        loginItem(), false, {.cached = &cached, .encryptedFor = "user-1", .now = kNow}, v.store);

    EXPECT_EQ(keysOf(r),
              (std::vector<std::string>{"encryptedFor", "type", "name", "notes", "folderId", "organizationId",
                                        "collectionIds", "favorite", "reprompt", "fields", "tags", "login",
                                        "key", "lastKnownRevisionDate", "passwordHistory"}));
    EXPECT_EQ(open(r["name"], itemKey), "Bank"); // the item's own key, not the user key
    EXPECT_EQ(r["key"], cached.raw["Key"]);
    EXPECT_EQ(r["lastKnownRevisionDate"], "2026-01-01T10:00:00.1234567Z");

    const OrderedJson& login = r["login"];
    // The carried-over members follow the item's own ones and are written in camelCase, although
    // the cached copy spells two of them in PascalCase.
    EXPECT_EQ(keysOf(login),
              (std::vector<std::string>{"username", "password", "totp", "uris", "passwordExpiresAt",
                                        "fido2Credentials", "autofillOnPageLoad", "passwordRevisionDate"}));
    EXPECT_EQ(login["fido2Credentials"], cached.raw["Login"]["Fido2Credentials"]);
    EXPECT_EQ(login["autofillOnPageLoad"], true);
    // The kept URI keeps its match value; a new one gets null.
    EXPECT_EQ(login["uris"][0]["match"], 3);
    // The cached URI at this position has match 1, so a lookup by index would return 1 here. Null
    // shows that the match value is found by the URI's text.
    EXPECT_TRUE(login["uris"][1]["match"].is_null());

    const std::string now = "2026-03-04T05:06:07.089Z";
    EXPECT_EQ(login["passwordRevisionDate"], now);
    const OrderedJson& history = r["passwordHistory"];
    // The replaced password plus six old entries make seven, of which the first five are kept: the
    // replaced one, then old-0 to old-3. old-4 and old-5 drop off the end.
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(keysOf(history[0]), (std::vector<std::string>{"password", "lastUsedDate"}));
    // The replaced password enters the history as the server's existing ciphertext, so it is not
    // encrypted again.
    EXPECT_EQ(history[0]["password"], cached.raw["Login"]["Password"]);
    EXPECT_EQ(history[0]["lastUsedDate"], now);
    EXPECT_EQ(keysOf(history[1]), (std::vector<std::string>{"password", "lastUsedDate"}));
    // Older entries keep their values, while their keys change from Password and LastUsedDate to
    // camelCase.
    EXPECT_EQ(history[1], OrderedJson({{"password", "2.old-0"}, {"lastUsedDate", "2025-01-01T00:00:00Z"}}));
    EXPECT_EQ(history[4]["password"], "2.old-3");
}

TEST(CipherRequest, AnUnchangedPasswordKeepsTheHistoryAndAClearedOneIsRecorded) {
    Vault v;
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    const CachedCipher cached = cachedLogin(v, itemKey, "new secret"); // what loginItem holds
    const OrderedJson same =
        buildCipherRequest(loginItem(), false, {.cached = &cached, .now = kNow}, v.store);
    // The cached password is ciphertext and the item's is plain text, so they can only be found
    // equal after decryption. Being equal, they leave the server's revision date untouched.
    EXPECT_EQ(same["login"]["passwordRevisionDate"], "2025-06-01T00:00:00Z");
    // The limit of five applies without a new entry too: of the six cached ones, old-0 to old-4
    // remain.
    ASSERT_EQ(same["passwordHistory"].size(), 5u);
    EXPECT_EQ(same["passwordHistory"][0]["password"], "2.old-0");

    VaultItem cleared = loginItem();
    // Going from a password to none counts as a change, so the old ciphertext must move to the
    // front of the history and the revision date must become kNow.
    cleared.login->password.reset();
    const OrderedJson r = buildCipherRequest(cleared, false, {.cached = &cached, .now = kNow}, v.store);
    EXPECT_TRUE(r["login"]["password"].is_null());
    EXPECT_EQ(r["passwordHistory"][0]["password"], cached.raw["Login"]["Password"]);
    EXPECT_EQ(r["login"]["passwordRevisionDate"], "2026-03-04T05:06:07.089Z");

    // An update without a cached copy would strip the item on the server: it is refused.
    EXPECT_EQ(appErrorOf([&] { buildCipherRequest(loginItem(), false, {.now = kNow}, v.store); }).code(),
              "item_not_cached");
}

TEST(CipherRequest, RefusesWhatCannotBeWrittenBackSafely) {
    Vault v;
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    const CachedCipher cached = cachedLogin(v, itemKey, "old");

    // Both directions are covered: a personal item moved into org-1, and an org-1 item turned
    // personal. The cases hold pointers to cached and inOrg, which must therefore outlive the
    // loop.
    VaultItem moved = loginItem();
    moved.organizationId = "org-1";
    CachedCipher inOrg = cached;
    inOrg.cipher.organizationId = "org-1";
    const std::vector<std::pair<VaultItem, const CachedCipher*>> cases{{moved, &cached},
                                                                       {loginItem(), &inOrg}};
    for (const auto& [item, entry] : cases) {
        const AppError e =
            appErrorOf([&] { buildCipherRequest(item, false, {.cached = entry, .now = kNow}, v.store); });
        EXPECT_EQ(e.code(), "organization_change_unsupported");
        EXPECT_EQ(e.message(), "cambio di organizzazione non supportato");
    }

    CachedCipher badKey = cached;
    // This key unwraps correctly with the user key but is 32 bytes long, where an item key is 64.
    // The build must report it as unavailable and not go on with another key.
    badKey.cipher.key = encryptToEncString(crypto::secureRandomKey(32).span(), v.userKey);
    EXPECT_EQ(appErrorOf([&] {
                  buildCipherRequest(loginItem(), false, {.cached = &badKey, .now = kNow}, v.store);
              }).message(),
              "cipher key non disponibile");

    // A Crypto that was never unlocked has no keys to give. The item is sent as new, so the
    // refusal does not depend on a cached copy.
    Crypto locked;
    EXPECT_EQ(appErrorOf([&] { buildCipherRequest(loginItem(), true, {.now = kNow}, locked); }).message(),
              "Vault not unlocked");
}

TEST(CipherRequest, AnItemWhoseServerCopyDidNotDecryptIsReadOnly) {
    Vault v;
    const SecureBytes itemKey = crypto::secureRandomKey(64);

    // The name does not decrypt: the app shows "(unknown)" and placeholders.
    CachedCipher unknown = cachedLogin(v, itemKey, "old");
    // The name is encrypted under a throwaway key that nothing else holds, so neither the item key
    // nor the user key can open it.
    unknown.cipher.name = QString::fromStdString(Vault::enc("Bank", crypto::secureRandomKey(64)));
    VaultItem shown = loginItem();
    // Were this update accepted, the placeholder would be encrypted and would replace the real
    // name on the server.
    shown.name = "(unknown)";
    EXPECT_EQ(appErrorOf([&] {
                  buildCipherRequest(shown, false, {.cached = &unknown, .now = kNow}, v.store);
              }).code(),
              "item_not_decrypted");

    // The copy as a whole does not decrypt: the background path shows "(error)".
    CachedCipher broken = cachedLogin(v, itemKey, "old");
    // A number where text is expected, set in raw alone; the parsed cipher still has a readable
    // name and key.
    broken.raw["notes"] = 42;
    shown.name = "(error)";
    EXPECT_EQ(appErrorOf([&] {
                  buildCipherRequest(shown, false, {.cached = &broken, .now = kNow}, v.store);
              }).code(),
              "item_not_decrypted");

    // A user may call an item "(unknown)" themselves.
    CachedCipher named = cachedLogin(v, itemKey, "old");
    // The shown name is the same as in the first case but here the server's name decrypts, so the
    // decision rests on the cached copy and not on how the name reads.
    named.cipher.name = QString::fromStdString(Vault::enc("(unknown)", itemKey));
    shown.name = "(unknown)";
    EXPECT_EQ(
        open(buildCipherRequest(shown, false, {.cached = &named, .now = kNow}, v.store)["name"], itemKey),
        "(unknown)");
}

TEST(JwtSubject, ReadsTheSubClaimAndNothingElse) {
    // Builds a three-part token in which only the middle part varies. The false argument leaves
    // out the base64 padding; the x12 case below passes true, and its 13-byte payload then ends in
    // two padding characters.
    const auto token = [](const std::string& payload) {
        return "eyJhbGciOiJSUzI1NiJ9." + codec::base64UrlEncode(QByteArray::fromStdString(payload), false) +
               ".c2ln";
    };
    EXPECT_EQ(jwtSubject(token(R"({"sub":"5f2d-ü","exp":1})")), "5f2d-ü");
    // Every character of the claim, a leading U+FEFF included.
    EXPECT_EQ(jwtSubject(token(R"({"sub":"\ufeffid"})")), QString(QChar(0xFEFF)) + QStringLiteral("id"));
    // Padded base64url is read too.
    EXPECT_EQ(jwtSubject("a." + codec::base64UrlEncode(R"({"sub":"x12"})", true) + ".b"), "x12");
    // In order: no sub claim, a sub that is not text, JSON that is not an object, text that is not
    // JSON, bytes that are not UTF-8, a missing third part, invalid base64url, a fourth part, and
    // an empty string. Each must give nullopt and not throw.
    const QString absent[] = {
        token(R"({"exp":1})"),
        token(R"({"sub":17})"),
        token(R"(["sub"])"),
        token("not json"),
        token("\xff\xfe"),
        "a.b",
        "a.%%%.c",
        token(R"({"sub":"x"})") + ".extra",
        "",
    };
    for (const QString& t : absent) {
        EXPECT_EQ(jwtSubject(t), std::nullopt) << t.toStdString();
    }
}

TEST(CipherRequest, AnyTextOfTheServersCopyThatDidNotDecryptMakesTheItemReadOnly) {
    Vault v;
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    // Well-formed ciphertext under a key that is then discarded, so a failure comes from the key
    // and not from the format. Its counterpart below holds the same text under the item key.
    const QString foreign = QString::fromStdString(Vault::enc("x", crypto::secureRandomKey(64)));
    const QString readable = QString::fromStdString(Vault::enc("x", itemKey));
    using Change = std::function<void(SyncCipher&)>;
    struct Case {
        const char* what;
        Change change;
        bool readOnly;
    };
    // Each case changes one part of the parsed copy. The lambdas capture foreign and readable by
    // reference, so both must stay alive until the loop has finished.
    const Case cases[] = {
        {"password", [&](SyncCipher& c) { c.login = SyncLogin{.password = foreign}; }, true},
        {"totp", [&](SyncCipher& c) { c.login = SyncLogin{.totp = foreign}; }, true},
        {"a URI",
         [&](SyncCipher& c) {
             // One readable URI comes before the unreadable one, so a check that looked at the
             // first entry alone would miss it.
             c.login = SyncLogin{.uris = QList<SyncUri>{{readable}, {foreign}}};
         },
         true},
        {"notes", [&](SyncCipher& c) { c.notes = foreign; }, true},
        {"card number", [&](SyncCipher& c) { c.card = SyncCard{.number = foreign}; }, true},
        {"identity email", [&](SyncCipher& c) { c.identity = SyncIdentity{.email = foreign}; }, true},
        {"SSH private key", [&](SyncCipher& c) { c.sshKey = SyncSshKey{.privateKey = foreign}; }, true},
        {"field value",
         [&](SyncCipher& c) { c.fields = QList<SyncField>{{.name = readable, .value = foreign, .type = 0}}; },
         true},
        {"field name", [&](SyncCipher& c) { c.fields = QList<SyncField>{{.name = foreign, .type = 1}}; },
         true},
        // A linked field's value is plain, and empty or absent texts have nothing to lose.
        {"linked field",
         [&](SyncCipher& c) {
             // The value is not ciphertext at all, so treating it like other field values would
             // wrongly make the item read-only.
             c.fields = QList<SyncField>{{.name = readable, .value = "plain", .type = 3, .linkedId = 100}};
         },
         false},
        {"empty texts",
         [&](SyncCipher& c) {
             c.login = SyncLogin{.username = QString(), .password = readable};
             c.notes = QString();
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        CachedCipher cached = cachedLogin(v, itemKey, "old");
        // The cached type stays login even when a card, identity or SSH key is filled in, so those
        // parts must be checked whatever the type says.
        c.change(cached.cipher);
        const AppError e = appErrorOf(
            [&] { buildCipherRequest(loginItem(), false, {.cached = &cached, .now = kNow}, v.store); });
        // appErrorOf is expected to give the code "none" when nothing is thrown, which lets one
        // comparison serve refused and accepted cases.
        EXPECT_EQ(e.code(), c.readOnly ? "item_not_decrypted" : "none") << c.what;
    }
}
