#include "core/item_json.h"

#include "platform/app_error.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

const DateTime kRev = DateTime::utcFromFields(2025, 6, 7, 8, 9, 10, 11);
const DateTime kItemNow = DateTime::utcFromFields(2030, 1, 1).toLocal();

VaultItem base(CipherType type) {
    VaultItem item = VaultItem::createNew(type, kRev);
    item.id = "0123456789abcdef0123456789abcdef";
    item.name = "Name \"quoted\" é";
    return item;
}

std::string roundTrip(const std::string& text) {
    return itemToJsonText(itemFromJson(OrderedJson::parse(text), kItemNow));
}

} // namespace

TEST(ItemJson, WritesEachTypeInTheFixedKeyOrderAndReadsItBackByteForByte) {
    VaultItem login = base(CipherType::login);
    login.folderId = "f1";
    login.favorite = true;
    login.reprompt = 1;
    login.notes = "line1\nline2";
    login.tags = {"work", "home"};
    login.login = ItemLogin{"ada",
                            "p@ss",
                            "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP",
                            {"https://a.example", "b.example"},
                            DateTime::utcFromFields(2026, 1, 2, 3, 4, 5, 6, 7)};

    VaultItem note = base(CipherType::secureNote);

    VaultItem card = base(CipherType::card);
    card.card = ItemCard{"Ada L", "Visa", "4111111111111111", "07", "2031", std::nullopt};

    VaultItem identity = base(CipherType::identity);
    ItemIdentity id;
    id.title = "Dr";
    id.firstName = "Ada";
    id.licenseNumber = "L-1";
    identity.identity = id;

    const std::string prefix = R"({"id":"0123456789abcdef0123456789abcdef","type":)";
    const std::string mid = R"(,"name":"Name \"quoted\" é",)";
    const std::string rev = R"("revisionDate":"2025-06-07T08:09:10.011Z",)";
    const std::string plain =
        R"("folderId":null,"favorite":false,"reprompt":0,"notes":null,)" + rev + R"("tags":[])";

    struct Case {
        const VaultItem* item;
        std::string expected;
    };
    const Case cases[] = {
        {&login,
         prefix + "0" + mid + R"("folderId":"f1","favorite":true,"reprompt":1,"notes":"line1\nline2",)" +
             rev +
             R"("tags":["work","home"],"login":{"username":"ada","password":"p@ss","totp":"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP","uris":["https://a.example","b.example"],"passwordExpiresAt":"2026-01-02T03:04:05.006007Z"}})"},
        {&note, prefix + "1" + mid + plain + "}"},
        {&card,
         prefix + "2" + mid + plain +
             R"(,"card":{"cardholderName":"Ada L","brand":"Visa","number":"4111111111111111","expMonth":"07","expYear":"2031","code":null}})"},
        {&identity,
         prefix + "3" + mid + plain +
             R"(,"identity":{"title":"Dr","firstName":"Ada","middleName":null,"lastName":null,"address1":null,"address2":null,"city":null,"state":null,"postalCode":null,"country":null,"company":null,"email":null,"phone":null,"ssn":null,"username":null,"passportNumber":null,"licenseNumber":"L-1"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(itemToJsonText(*c.item), c.expected);
        EXPECT_EQ(roundTrip(c.expected), c.expected);
    }
}

TEST(ItemJson, LocalDatesStayLocalAndExpiryIsWrittenInUtc) {
    setenv("TZ", "America/New_York", 1);
    tzset();
    VaultItem item = base(CipherType::login);
    item.revisionDate = DateTime::localFromFields(2025, 1, 2, 3, 4, 5, 600);
    item.login = ItemLogin{};
    item.login->passwordExpiresAt = DateTime::localFromFields(2025, 1, 2, 3, 0, 0);
    const OrderedJson j = itemToJson(item);
    EXPECT_EQ(j["revisionDate"], "2025-01-02T03:04:05.600");
    EXPECT_EQ(j["login"]["passwordExpiresAt"], "2025-01-02T08:00:00.000Z");
    const VaultItem back = itemFromJson(j, kItemNow);
    EXPECT_EQ(back.revisionDate, item.revisionDate);
    ASSERT_TRUE(back.login->passwordExpiresAt);
    EXPECT_TRUE(back.login->passwordExpiresAt->isUtc());
    EXPECT_TRUE(back.login->passwordExpiresAt->isAtSameMomentAs(*item.login->passwordExpiresAt));
    unsetenv("TZ");
    tzset();
}

TEST(ItemJson, KeepsFieldsSshKeyAndAddress3ButNotWhatAStandaloneItemLacks) {
    VaultItem item = base(CipherType::sshKey);
    item.organizationId = "org";
    item.collectionIds = {"c1"};
    item.attachments = {ItemAttachment{"a1", "file.txt", 3, "3 B", nullptr}};
    item.deletedDate = kRev;
    item.fields = {CustomField{"pin", "1234", CustomFieldType::hidden, std::nullopt},
                   CustomField{"link", std::nullopt, CustomFieldType::linked, 101}};
    item.sshKey = ItemSshKey{"-----BEGIN OPENSSH PRIVATE KEY-----", "ssh-ed25519 AAAA", "SHA256:abc"};
    ItemIdentity id;
    id.address3 = "Floor 3";
    item.identity = id;

    const std::string text = itemToJsonText(item);
    EXPECT_NE(text.find(R"("licenseNumber":null,"address3":"Floor 3"})"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            R"(},"fields":[{"name":"pin","value":"1234","type":1,"linkedId":null},{"name":"link","value":null,"type":3,"linkedId":101}],"sshKey":{"privateKey":"-----BEGIN OPENSSH PRIVATE KEY-----","publicKey":"ssh-ed25519 AAAA","keyFingerprint":"SHA256:abc"}})"),
        std::string::npos)
        << text;

    const VaultItem back = itemFromJson(OrderedJson::parse(text), kItemNow);
    EXPECT_EQ(back.type, CipherType::sshKey);
    ASSERT_EQ(back.fields.size(), 2);
    EXPECT_EQ(back.fields[0].value, "1234");
    EXPECT_EQ(back.fields[0].type, CustomFieldType::hidden);
    EXPECT_EQ(back.fields[1].linkedId, 101);
    ASSERT_TRUE(back.sshKey);
    EXPECT_EQ(back.sshKey->publicKey, "ssh-ed25519 AAAA");
    EXPECT_EQ(back.identity->address3, "Floor 3");
    EXPECT_FALSE(back.organizationId);
    EXPECT_TRUE(back.collectionIds.isEmpty());
    EXPECT_TRUE(back.attachments.isEmpty());
    EXPECT_FALSE(back.deletedDate);
    EXPECT_EQ(itemToJsonText(back).find("organization"), std::string::npos);
}

TEST(ItemJson, ReadsLenientDefaults) {
    const auto read = [](const char* text) { return itemFromJson(OrderedJson::parse(text), kItemNow); };
    const VaultItem a = read(R"({"id":"x","type":0,"name":"n","favorite":null,"login":{"username":"u"}})");
    EXPECT_FALSE(a.favorite);
    EXPECT_EQ(a.reprompt, 0);
    EXPECT_TRUE(a.tags.isEmpty());
    EXPECT_TRUE(a.login->uris.isEmpty());
    EXPECT_FALSE(a.login->passwordExpiresAt);
    EXPECT_EQ(a.revisionDate, kItemNow);
    EXPECT_FALSE(a.card);

    EXPECT_EQ(read(R"({"id":"x","type":1,"name":"n","revisionDate":"yesterday"})").revisionDate, kItemNow);
    EXPECT_FALSE(
        read(R"({"id":"x","type":0,"name":"n","login":{"passwordExpiresAt":""}})").login->passwordExpiresAt);
    EXPECT_FALSE(read(R"({"id":"x","type":0,"name":"n","login":null})").login);
    // Keys the form does not carry are ignored.
    EXPECT_FALSE(read(R"({"id":"x","type":0,"name":"n","organizationId":"o","deletedDate":"2020-01-01"})")
                     .deletedDate);
}

TEST(ItemJson, RefusesMissingOrMistypedKeys) {
    const char* bad[] = {
        R"({"type":0,"name":"n"})",
        R"({"id":"x","type":0})",
        R"({"id":1,"type":0,"name":"n"})",
        R"({"id":"x","name":"n"})",
        R"({"id":"x","type":5,"name":"n"})",
        R"({"id":"x","type":-1,"name":"n"})",
        R"({"id":"x","type":1.5,"name":"n"})",
        R"({"id":"x","type":18446744073709551615,"name":"n"})",
        R"({"id":"x","type":0,"name":"n","favorite":"yes"})",
        R"({"id":"x","type":0,"name":"n","reprompt":"1"})",
        R"({"id":"x","type":0,"name":"n","notes":5})",
        R"({"id":"x","type":0,"name":"n","login":[]})",
        R"({"id":"x","type":0,"name":"n","tags":"a"})",
        R"({"id":"x","type":0,"name":"n","tags":[1]})",
        R"({"id":"x","type":0,"name":"n","login":{"uris":"a"}})",
        R"({"id":"x","type":0,"name":"n","card":{"number":4111}})",
        R"({"id":"x","type":0,"name":"n","fields":{}})",
        // Integers that narrowing would turn into valid values.
        R"({"id":"x","type":0,"name":"n","reprompt":4294967297})",
        R"({"id":"x","type":0,"name":"n","reprompt":-2147483649})",
        R"({"id":"x","type":0,"name":"n","fields":[{"type":4294967296}]})",
        R"({"id":"x","type":0,"name":"n","fields":[{"linkedId":18446744073709551615}]})",
        R"([])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(itemFromJson(OrderedJson::parse(text), kItemNow), AppError) << text;
    }
}

TEST(ItemJson, LeavesOutAbsentPartsInsteadOfWritingNull) {
    const std::string text = itemToJsonText(base(CipherType::login));
    EXPECT_EQ(text.find("\"login\""), std::string::npos);
    EXPECT_EQ(text.find("\"fields\""), std::string::npos);
    EXPECT_EQ(text.find("\"sshKey\""), std::string::npos);
}

TEST(ItemJson, KeepsALeadingByteOrderMarkOfEveryText) {
    // A user's text may begin with U+FEFF; it is a character of the value, not an encoding mark.
    const VaultItem item = itemFromJson(
        OrderedJson::parse("{\"id\":\"\xEF\xBB\xBFi\",\"type\":1,\"name\":\"\xEF\xBB\xBF"
                           "Bank\","
                           "\"tags\":[\"\xEF\xBB\xBFt\"],\"login\":{\"username\":\"\\ufeffbob\"}}"),
        kItemNow);
    const QString bom(QChar(0xFEFF));
    EXPECT_EQ(item.id, bom + "i");
    EXPECT_EQ(item.name, bom + "Bank");
    EXPECT_EQ(item.tags, QStringList{bom + "t"});
    EXPECT_EQ(item.login->username, bom + "bob");
    EXPECT_EQ(itemFromJson(itemToJson(item), kItemNow).name, bom + "Bank");
}
