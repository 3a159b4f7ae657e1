#include "exchange/external/external_connectors.h"
#include "exchange/external/external_errors.h"
#include "exchange/external/keepass_connector.h"
#include "exchange/external/onepassword_connector.h"
#include "exchange/kdbx/kdbx_error.h"

#include "platform/manual_clock.h"
#include "tests/core/standalone_fixture.h"
#include "tests/exchange/external_fakes.h"
#include "tests/exchange/kdbx_fixtures.h"
#include "tests/exchange/op_stand_in.h"
#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/memory_secret_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

// The text form a screen shows for whatever the call throws; "" when it throws nothing.
template <typename F> QString thrownText(F call) {
    try {
        call();
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}

QString codeThrown(const std::function<void()>& call) {
    return test::appErrorOf(call).code();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class KeePassConnectorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("vault.kdbx"));
    std::shared_ptr<test::MemoryPreferencesStore> prefs = std::make_shared<test::MemoryPreferencesStore>();
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<KeePassConnector> connector =
        std::make_shared<KeePassConnector>(prefs, std::make_shared<ConnectorSecrets>(store), clock);
    std::shared_ptr<test::FakeConnectorContext> context = std::make_shared<test::FakeConnectorContext>();
    const test::PeerDatabase& db = test::peerDatabase(test::Maker::pykeepassArgon2d);

    void SetUp() override { writeFile(path, db.bytes); }
    bool nothingStored() const { return prefs->values.isEmpty() && store->values.isEmpty(); }
    void connect() {
        context->file = path;
        context->keePassPassword = test::kPassword;
        await(connector->connectKeePass(context));
    }
};

} // namespace

TEST_F(KeePassConnectorTest, ConnectStoresPathAndPasswordOnlyOnceTheFileOpens) {
    // The file dialog cancelled: no password is asked, nothing stored.
    await(connector->connectKeePass(context));
    EXPECT_EQ(context->asked, QStringList{"file:Select .kdbx file"});
    EXPECT_TRUE(nothingStored());
    // The password dialog cancelled.
    context->file = path;
    await(connector->connectKeePass(context));
    EXPECT_EQ(context->asked.last(), "keepass:" + path);
    EXPECT_TRUE(nothingStored());
    // A wrong password: the reader's failure reaches the caller, nothing stored.
    context->keePassPassword = QStringLiteral("wrong");
    EXPECT_EQ(codeThrown([&] { await(connector->connectKeePass(context)); }),
              kdbx::kdbx_error::invalidCredentials);
    EXPECT_TRUE(nothingStored());
    EXPECT_FALSE(await(connector->isKeePassConnected()));

    context->keePassPassword = test::kPassword;
    await(connector->connectKeePass(context));
    EXPECT_EQ(prefs->values.value(keepass_keys::filePath), path);
    EXPECT_EQ(store->values.value(keepass_keys::password), test::kPassword);
    EXPECT_TRUE(await(connector->isKeePassConnected()));
    // The test open is not kept for the imports.
    EXPECT_FALSE(connector->hasOpenedDatabase());

    // The file gone: not connected, although both keys stay stored.
    QFile::remove(path);
    EXPECT_FALSE(await(connector->isKeePassConnected()));
    EXPECT_FALSE(nothingStored());
}

TEST_F(KeePassConnectorTest, ImportsEveryEntryReadingTheFileAsItIsAtEachImport) {
    EXPECT_EQ(thrownText([&] { await(connector->fetchKeePassItems()); }), "Bad state: KeePass not connected");
    connect();
    const QList<VaultItem> items = await(connector->fetchKeePassItems());
    const nlohmann::json& expected = db.expected["entries"];
    ASSERT_EQ(items.size(), expected.size());
    for (const nlohmann::json& want : expected) {
        const QString uuid = QString::fromStdString(want["uuid"].get<std::string>());
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const VaultItem& i) { return i.id == uuid; });
        ASSERT_NE(found, items.end()) << uuid.toStdString();
        EXPECT_EQ(found->type, CipherType::login);
        ASSERT_TRUE(found->login);
        EXPECT_EQ(found->login->password.value_or(QString()),
                  QString::fromStdString(want["password"].get<std::string>()));
        const QString url =
            want["url"].is_null() ? QString() : QString::fromStdString(want["url"].get<std::string>());
        EXPECT_EQ(found->login->uris, url.isEmpty() ? QStringList() : QStringList{url});
        const QString otp =
            want["otp"].is_null() ? QString() : QString::fromStdString(want["otp"].get<std::string>());
        EXPECT_EQ(found->login->totp, otp.isEmpty() ? std::nullopt : std::optional<QString>(otp));
        const QString notes =
            want["notes"].is_null() ? QString() : QString::fromStdString(want["notes"].get<std::string>());
        EXPECT_EQ(found->notes, notes.isEmpty() ? std::nullopt : std::optional<QString>(notes));
        EXPECT_TRUE(found->revisionDate.isUtc());
    }
    EXPECT_TRUE(connector->hasOpenedDatabase());

    // Unchanged: the database opened before serves again.
    const std::shared_ptr<const kdbx::KdbxDatabase> first = await(connector->openKeePassDatabase());
    EXPECT_EQ(await(connector->openKeePassDatabase()), first);
    // The file changed on disk, without a new connect: the next import reads it as it is now.
    writeFile(path, test::peerDatabase(test::Maker::pykeepassChaCha20Argon2id).bytes);
    EXPECT_NE(await(connector->fetchKeePassItems())[0].id, items[0].id);
    // Dropped (a lock): nothing kept, and the file is read again.
    connector->dropOpenedDatabase();
    EXPECT_FALSE(connector->hasOpenedDatabase());
    EXPECT_NE(await(connector->fetchKeePassItems())[0].id, items[0].id);
    // A connect clears what an import opened.
    EXPECT_TRUE(connector->hasOpenedDatabase());
    connect();
    EXPECT_FALSE(connector->hasOpenedDatabase());
}

TEST_F(KeePassConnectorTest, ALockWhileTheStoredPasswordIsReadKeepsNothingOpened) {
    connect();
    // The platform's keyring answers on a later turn of the event loop.
    KeePassConnector later(
        prefs, std::make_shared<ConnectorSecrets>(std::make_shared<test::DeferredSecretStore>(store)), clock);
    test::Started<std::shared_ptr<const kdbx::KdbxDatabase>> opening(later.openKeePassDatabase());
    ASSERT_FALSE(opening.done());
    later.dropOpenedDatabase();
    // Whoever asked still gets the database; the connector keeps none of it past the drop.
    EXPECT_NE(opening.result(), nullptr);
    EXPECT_FALSE(later.hasOpenedDatabase());
    await(later.fetchKeePassItems());
    EXPECT_TRUE(later.hasOpenedDatabase());
}

TEST_F(KeePassConnectorTest, DisconnectForgetsPathPasswordAndOpenedFile) {
    connect();
    await(connector->fetchKeePassItems());
    await(connector->disconnectKeePass());
    EXPECT_TRUE(nothingStored());
    EXPECT_FALSE(connector->hasOpenedDatabase());
    EXPECT_FALSE(await(connector->isKeePassConnected()));
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(KeePassConnectorTest, AFailingSecureStoreFailsTheConnectedTestAndTheConnect) {
    prefs->values.insert(keepass_keys::filePath, path);
    store->failReads = true;
    EXPECT_EQ(codeThrown([&] { await(connector->isKeePassConnected()); }), "secure_store_read_failed");
    store->failReads = false;
    prefs->values.clear();
    store->failWrites = true;
    context->file = path;
    context->keePassPassword = test::kPassword;
    EXPECT_EQ(codeThrown([&] { await(connector->connectKeePass(context)); }), "secure_store_unavailable");
    // The path was stored first; without the password it still reads as not connected.
    EXPECT_EQ(prefs->values.value(keepass_keys::filePath), path);
    store->failWrites = false;
    EXPECT_FALSE(await(connector->isKeePassConnected()));
}

TEST(KeePassEntryToItem, MapsTitlesUrlsNotesAndTimesAsTheImportExpects) {
    const DateTime now = DateTime::utcFromFields(2026, 5, 5, 12).toLocal();
    kdbx::KdbxEntry bare;
    bare.uuid = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
    VaultItem item = keePassEntryToItem(bare, now);
    EXPECT_EQ(item.id, bare.uuid);
    EXPECT_EQ(item.name, "(no title)");
    EXPECT_EQ(item.revisionDate, now);
    ASSERT_TRUE(item.login);
    EXPECT_FALSE(item.login->username);
    EXPECT_FALSE(item.login->password);
    EXPECT_TRUE(item.login->uris.isEmpty());
    EXPECT_FALSE(item.notes);

    kdbx::KdbxEntry empty = bare;
    empty.strings = {{"Title", ""}, {"URL", ""}, {"Notes", ""}, {"UserName", ""}, {"Password", "  "}};
    empty.lastModificationTime = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), QTimeZone::utc());
    item = keePassEntryToItem(empty, now);
    EXPECT_EQ(item.name, "");
    EXPECT_TRUE(item.login->uris.isEmpty());
    EXPECT_FALSE(item.notes);
    EXPECT_EQ(item.login->username, "");
    EXPECT_EQ(item.login->password, "  ");
    EXPECT_EQ(item.revisionDate, DateTime::utcFromFields(2024, 2, 3, 4, 5, 6));
    EXPECT_FALSE(item.favorite);
    EXPECT_EQ(item.reprompt, 0);
    EXPECT_FALSE(item.folderId);
}

// KeePass 2's TOTP fields that cannot make a code are not dropped: they stay as they are, as
// custom fields, and so do they beside KeePassXC's own URI, which wins.
TEST(KeePassEntryToItem, TotpFieldsThatCannotBeReadStayCustomFields) {
    const DateTime now = DateTime::utcFromFields(2026, 5, 5, 12);
    struct Case {
        const char* name;
        QMap<QString, QString> strings;
        std::optional<QString> totp;
        QStringList fields;
    };
    const Case cases[] = {
        {"hex that is not hex", {{"TimeOtp-Secret-Hex", "zz"}}, std::nullopt, {"TimeOtp-Secret-Hex=zz"}},
        {"Base32 that is not Base32",
         {{"TimeOtp-Secret-Base32", "JBSW!"}},
         std::nullopt,
         {"TimeOtp-Secret-Base32=JBSW!"}},
        {"an algorithm no code is made with",
         {{"TimeOtp-Secret-Base32", "JBSWY3DP"}, {"TimeOtp-Algorithm", "HMAC-MD5"}},
         std::nullopt,
         {"TimeOtp-Algorithm=HMAC-MD5", "TimeOtp-Secret-Base32=JBSWY3DP"}},
        {"a period that is no number",
         {{"TimeOtp-Secret-Base32", "JBSWY3DP"}, {"TimeOtp-Period", "soon"}},
         std::nullopt,
         {"TimeOtp-Period=soon", "TimeOtp-Secret-Base32=JBSWY3DP"}},
        {"both forms",
         {{"otp", " otpauth://totp/x?secret=GEZDGNBV "}, {"TimeOtp-Secret-Base32", "JBSWY3DP"}},
         QStringLiteral("otpauth://totp/x?secret=GEZDGNBV"),
         {"TimeOtp-Secret-Base32=JBSWY3DP"}},
        {"the usual parameters",
         {{"TimeOtp-Secret-Base32", "jbsw y3dp"}, {"TimeOtp-Period", "30"}},
         QStringLiteral("JBSWY3DP"),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kdbx::KdbxEntry entry;
        entry.strings = c.strings;
        const VaultItem item = keePassEntryToItem(entry, now);
        EXPECT_EQ(item.login->totp, c.totp);
        QStringList fields;
        for (const CustomField& f : item.fields) {
            fields << *f.name + "=" + *f.value;
        }
        EXPECT_EQ(fields, c.fields);
    }
}

namespace {

class OnePasswordConnectorTest : public ::testing::Test {
protected:
    test::OpStandIn op;
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::FakeConnectorContext> context = std::make_shared<test::FakeConnectorContext>();
    OpCliSettings settings;
    std::unique_ptr<OnePasswordConnector> connector;

    void SetUp() override {
        qputenv("OP_SESSION", "from-the-app");
        makeConnector();
    }
    void TearDown() override { qunsetenv("OP_SESSION"); }
    void makeConnector() {
        connector = std::make_unique<OnePasswordConnector>(std::make_shared<ConnectorSecrets>(store), clock,
                                                           settings);
    }
    void answer(const QString& command, const QByteArray& out, const QByteArray& err = {}, int code = 0) {
        op.answer(command, out, err, code);
    }
    QStringList recorded(const char* name) { return op.recorded(name); }
};

} // namespace

TEST_F(OnePasswordConnectorTest, SignInRunsTheToolAndStoresItsTrimmedToken) {
    // Cancelled: the tool is not run.
    await(connector->signInOnePassword(context));
    EXPECT_TRUE(recorded("args").isEmpty());
    EXPECT_TRUE(store->values.isEmpty());

    context->signIn = OnePasswordSignIn{"https://team.1password.com", "ann@example.com"};
    answer("signin", "  tok-123 \n");
    await(connector->signInOnePassword(context));
    EXPECT_EQ(recorded("args"), (QStringList{"signin", "--account", "https://team.1password.com", "--raw"}));
    EXPECT_EQ(recorded("env"),
              (QStringList{"OP_ACCOUNT=ann@example.com", "OP_SESSION=from-the-app", "stdin=closed"}));
    EXPECT_EQ(store->values.value(onepassword_keys::sessionToken), "tok-123");
    EXPECT_EQ(store->values.value(onepassword_keys::accountUrl), "https://team.1password.com");

    answer("whoami", "", "", 0);
    EXPECT_TRUE(await(connector->isOnePasswordConnected()));
    EXPECT_EQ(recorded("args"), QStringList{"whoami"});
    EXPECT_EQ(recorded("env")[1], "OP_SESSION=tok-123");
    answer("whoami", "", "[ERROR] session expired", 1);
    EXPECT_FALSE(await(connector->isOnePasswordConnected()));

    await(connector->disconnectOnePassword());
    EXPECT_TRUE(store->values.isEmpty());
    EXPECT_FALSE(await(connector->isOnePasswordConnected()));
}

TEST_F(OnePasswordConnectorTest, ASignInTheToolRefusesOrAnswersBlankStoresNothing) {
    context->signIn = OnePasswordSignIn{"https://my.1password.com", "ann@example.com"};
    answer("signin", "", "\n[ERROR] 2026/01/01 no account found for filter \n", 1);
    EXPECT_EQ(thrownText([&] { await(connector->signInOnePassword(context)); }),
              "Exception: op signin failed: [ERROR] 2026/01/01 no account found for filter");
    answer("signin", " \n\t\n");
    EXPECT_EQ(thrownText([&] { await(connector->signInOnePassword(context)); }),
              "Exception: op signin returned empty token");
    EXPECT_TRUE(store->values.isEmpty());
}

TEST_F(OnePasswordConnectorTest, AToolThatCannotRunFailsSignInAndImportAndReadsNotConnected) {
    op.takeOffPath();
    context->signIn = OnePasswordSignIn{"https://my.1password.com", "ann@example.com"};
    EXPECT_TRUE(
        thrownText([&] { await(connector->signInOnePassword(context)); }).startsWith("ProcessException: "));
    store->values.insert(onepassword_keys::sessionToken, "tok");
    EXPECT_FALSE(await(connector->isOnePasswordConnected()));
    EXPECT_EQ(codeThrown([&] { await(connector->fetchOnePasswordItems()); }), "op_not_found");
    // One that does not end in time is stopped.
    op.putFirstOnPath();
    settings.timeLimit = std::chrono::milliseconds(300);
    makeConnector();
    op.sleepOn("item", 5);
    EXPECT_EQ(codeThrown([&] { await(connector->fetchOnePasswordItems()); }), "op_timed_out");
}

namespace {

// What the tool prints, in its own shapes: the list gives summaries without fields, "item get"
// each item whole, one object after another.
const QByteArray kListed = R"([
  {"id": "a1", "title": "Mail", "version": 3, "vault": {"id": "v1", "name": "Personal"},
   "category": "LOGIN", "last_edited_by": "U1", "created_at": "2024-01-02T03:04:05Z",
   "updated_at": "2024-02-03T04:05:06Z", "additional_information": "first",
   "urls": [{"label": "website", "primary": true, "href": "https://mail.example"}]},
  {"title": "No id", "version": 1, "vault": {"id": "v1", "name": "Personal"}, "category": "LOGIN"},
  {"id": "c3", "title": "Bank", "version": 1, "vault": {"id": "v2", "name": "Shared"},
   "category": "LOGIN", "additional_information": "ann",
   "urls": [{"label": "website"}, {"href": "https://later.example"}]}
])";

const QByteArray kBank = R"({
  "id": "c3", "title": "Bank", "version": 1, "vault": {"id": "v2", "name": "Shared"},
  "category": "LOGIN", "additional_information": "ann",
  "urls": [{"label": "website"}, {"href": "https://later.example"}],
  "sections": [{"id": "add more"}],
  "fields": [
    {"id": "username", "type": "STRING", "purpose": "USERNAME", "label": "username", "value": "ann",
     "reference": "op://Shared/Bank/username"},
    {"id": "password", "type": "CONCEALED", "purpose": "PASSWORD", "label": "password",
     "value": "s3cret", "entropy": 40.1, "reference": "op://Shared/Bank/password",
     "password_details": {"strength": "FAIR"}},
    {"id": "notesPlain", "type": "STRING", "purpose": "NOTES", "label": "notesPlain",
     "value": "branch 12", "reference": "op://Shared/Bank/notesPlain"}
  ]
})";

const QByteArray kMail = R"({
  "id": "a1", "title": "Mail", "version": 3, "vault": {"id": "v1", "name": "Personal"},
  "category": "LOGIN", "last_edited_by": "U1", "created_at": "2024-01-02T03:04:05Z",
  "updated_at": "2024-02-03T04:05:06Z", "additional_information": "first",
  "urls": [{"label": "website", "primary": true, "href": "https://mail.example"},
           {"href": "https://other.example"}],
  "fields": [
    {"id": "username", "type": "STRING", "purpose": "USERNAME", "label": "username", "value": "first"},
    {"id": "password", "type": "CONCEALED", "purpose": "PASSWORD", "label": "password", "value": "pw"},
    {"id": "u2", "type": "STRING", "purpose": "USERNAME", "label": "again", "value": "second"},
    {"id": "notesPlain", "type": "STRING", "purpose": "NOTES", "label": "notesPlain", "value": ""},
    {"id": "x", "type": "STRING", "label": "other", "value": "x"}
  ]
})";

} // namespace

TEST_F(OnePasswordConnectorTest, ReadsEachListedItemWholeWithOneCallOverTheList) {
    EXPECT_EQ(thrownText([&] { await(connector->fetchOnePasswordItems()); }),
              "Bad state: 1Password not connected");
    store->values.insert(onepassword_keys::sessionToken, "tok-9");
    answer("item-list", kListed);
    // In another order than the list's, and as a list of objects: the list's order stays.
    for (const QByteArray& printed : {kBank + "\n" + kMail + "\n", "[" + kMail + ", " + kBank + "]"}) {
        answer("item-get", printed);
        QFile::remove(op.folder() + "/calls");
        const QList<VaultItem> items = await(connector->fetchOnePasswordItems());
        EXPECT_EQ(recorded("calls"),
                  (QStringList{"item list --format=json", "item get - --format=json --reveal"}));
        EXPECT_EQ(op.input(), kListed);
        EXPECT_EQ(recorded("env")[1], "OP_SESSION=tok-9");
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0].id, "a1");
        EXPECT_EQ(items[0].name, "Mail");
        EXPECT_EQ(items[0].login->username, "second");
        EXPECT_EQ(items[0].login->password, "pw");
        EXPECT_EQ(items[0].login->uris, (QStringList{"https://mail.example", "https://other.example"}));
        EXPECT_FALSE(items[0].notes);
        EXPECT_EQ(items[0].revisionDate, clock->now());
        // Nothing to ask for without an id: the summary as it is.
        EXPECT_EQ(items[1].id, "");
        EXPECT_EQ(items[1].name, "No id");
        EXPECT_FALSE(items[1].login->username);
        EXPECT_FALSE(items[1].login->password);
        EXPECT_EQ(items[2].name, "Bank");
        EXPECT_EQ(items[2].login->username, "ann");
        EXPECT_EQ(items[2].login->password, "s3cret");
        EXPECT_EQ(items[2].login->uris, QStringList{"https://later.example"}); // the first has no address
        EXPECT_EQ(items[2].notes, "branch 12");
    }

    answer("item-list", "[]");
    QFile::remove(op.folder() + "/calls");
    EXPECT_TRUE(await(connector->fetchOnePasswordItems()).isEmpty());
    EXPECT_EQ(recorded("calls"), QStringList{"item list --format=json"});
}

namespace {

// One login as the tool prints it, with a concealed password and one-time password; a tool of
// 2.30 or later prints each concealed value as its placeholder unless given "--reveal".
QByteArray otpItem(bool revealed) {
    const auto concealed = [revealed](const char* value) {
        return revealed ? QByteArray(value)
                        : QByteArray("[use 'op item get o1 --reveal' to reveal the value]");
    };
    return R"({"id": "o1", "title": "Forge", "category": "LOGIN",
  "urls": [{"primary": true, "href": "https://forge.example"}, {"label": "api", "href": "https://api.forge.example"}],
  "fields": [
    {"id": "username", "type": "STRING", "purpose": "USERNAME", "value": "ann"},
    {"id": "password", "type": "CONCEALED", "purpose": "PASSWORD", "value": ")" +
           concealed("pw-of-forge") + R"("},
    {"id": "TOTP_x", "section": {"id": "s1"}, "type": "OTP", "label": "one-time password", "value": ")" +
           concealed("otpauth://totp/Forge:ann?secret=JBSWY3DPEHPK3PXP") + R"(", "totp": "123456"}
  ]})";
}

} // namespace

TEST_F(OnePasswordConnectorTest, AsksTheToolToRevealConcealedValuesAndNeverStoresItsPlaceholder) {
    store->values.insert(onepassword_keys::sessionToken, "tok");
    answer("item-list", R"([{"id": "o1", "title": "Forge"}])");
    answer("--version", "2.30.3\n");
    const QString reveal = "item get - --format=json --reveal";
    const QString plain = "item get - --format=json";
    struct Tool {
        const char* name;
        QByteArray plainAnswer, revealAnswer, revealError;
        int revealCode;
        QStringList calls; // of "item get"
    };
    const std::vector<Tool> tools{
        {"a release that conceals unless asked", otpItem(false), otpItem(true), {}, 0, {reveal}},
        {"an older release that refuses the flag",
         otpItem(true),
         {},
         "[ERROR] 2023/04/05 10:11:12 unknown flag: --reveal",
         1,
         {reveal, plain}},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        answer("item-get", tool.plainAnswer);
        answer("item-get+reveal", tool.revealAnswer, tool.revealError, tool.revealCode);
        QFile::remove(op.folder() + "/calls");
        const QList<VaultItem> items = await(connector->fetchOnePasswordItems());
        EXPECT_EQ(recorded("calls").mid(1), tool.calls);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].login->username, "ann");
        EXPECT_EQ(items[0].login->password, "pw-of-forge");
        EXPECT_EQ(items[0].login->totp, "otpauth://totp/Forge:ann?secret=JBSWY3DPEHPK3PXP");
        EXPECT_EQ(items[0].login->uris, (QStringList{"https://forge.example", "https://api.forge.example"}));
    }

    // Placeholders even so: the import fails naming the tool's version, and gives no item.
    answer("item-get+reveal", otpItem(false));
    try {
        await(connector->fetchOnePasswordItems());
        ADD_FAILURE() << "the placeholders were taken for values";
    } catch (const OnePasswordValuesConcealed& e) {
        EXPECT_EQ(e.toolVersion(), "2.30.3");
        EXPECT_EQ(errorText(e), "Exception: op 2.30.3 printed concealed values without revealing them");
    }
    answer("--version", "", "", 1);
    EXPECT_EQ(codeThrown([&] { await(connector->fetchOnePasswordItems()); }), "op_values_concealed");
    // Another failure of the reveal call is the tool's own failure, not asked again.
    answer("item-get+reveal", "", "[ERROR] session expired", 1);
    QFile::remove(op.folder() + "/calls");
    EXPECT_EQ(thrownText([&] { await(connector->fetchOnePasswordItems()); }),
              "Exception: op item get failed: [ERROR] session expired");
    EXPECT_EQ(recorded("calls").mid(1), QStringList{reveal});
}

namespace {

// One item of each category as the tool prints it in full, with section fields, a second
// one-time password, fields left empty as its templates leave them, and a category the vault
// has no type of.
const QByteArray kEveryCategory = R"({"id": "l1", "title": "Forge", "category": "LOGIN",
  "sections": [{"id": "add more"}, {"id": "s1", "label": "Security"}],
  "urls": [{"label": "api", "href": "https://api.forge.example"},
           {"label": "website", "primary": true, "href": "https://forge.example"}],
  "fields": [
    {"id": "username", "type": "STRING", "purpose": "USERNAME", "label": "username", "value": "ann"},
    {"id": "password", "type": "CONCEALED", "purpose": "PASSWORD", "label": "password", "value": "pw"},
    {"id": "notesPlain", "type": "STRING", "purpose": "NOTES", "label": "notesPlain", "value": "login notes"},
    {"id": "TOTP_1", "section": {"id": "s1", "label": "Security"}, "type": "OTP", "label": "one-time password",
     "value": "otpauth://totp/Forge:ann?secret=JBSWY3DPEHPK3PXP", "totp": "123456"},
    {"id": "TOTP_2", "section": {"id": "s1", "label": "Security"}, "type": "OTP", "label": "backup code",
     "value": "otpauth://totp/Forge:backup?secret=GEZDGNBVGY3TQOJQ", "totp": "654321"},
    {"id": "pin", "section": {"id": "s1", "label": "Security"}, "type": "CONCEALED", "label": "PIN", "value": "4321"},
    {"id": "q1", "section": {"id": "s1", "label": "Security"}, "type": "STRING", "label": "security question",
     "value": "first pet"},
    {"id": "e1", "section": {"id": "s1", "label": "Security"}, "type": "STRING", "label": "left empty", "value": ""}
  ]}
{"id": "p1", "title": "Router", "category": "PASSWORD", "fields": [
    {"id": "password", "type": "CONCEALED", "purpose": "PASSWORD", "label": "password", "value": "router-pw"},
    {"id": "notesPlain", "type": "STRING", "purpose": "NOTES", "label": "notesPlain", "value": ""}]}
{"id": "c1", "title": "Visa card", "category": "CREDIT_CARD", "fields": [
    {"id": "cardholder", "type": "STRING", "label": "cardholder name", "value": "Ann Smith"},
    {"id": "type", "type": "CREDIT_CARD_TYPE", "label": "type", "value": "visa"},
    {"id": "ccnum", "type": "CREDIT_CARD_NUMBER", "label": "number", "value": "4111111111111111"},
    {"id": "cvv", "type": "CONCEALED", "label": "verification number", "value": "123"},
    {"id": "expiry", "type": "MONTH_YEAR", "label": "expiry date", "value": "203007"},
    {"id": "validFrom", "type": "MONTH_YEAR", "label": "valid from", "value": "202407"},
    {"id": "bank", "section": {"id": "contactInfo", "label": "Contact Information"}, "type": "STRING",
     "label": "issuing bank", "value": "First Bank"},
    {"id": "pin", "section": {"id": "details", "label": "Additional Details"}, "type": "CONCEALED", "label": "PIN",
     "value": "9876"},
    {"id": "notesPlain", "type": "STRING", "purpose": "NOTES", "label": "notesPlain", "value": "card notes"}]}
{"id": "i1", "title": "Me", "category": "IDENTITY", "fields": [
    {"id": "firstname", "section": {"id": "name", "label": "Identification"}, "type": "STRING",
     "label": "first name", "value": "Ann"},
    {"id": "initial", "section": {"id": "name"}, "type": "STRING", "label": "initial", "value": "B"},
    {"id": "lastname", "section": {"id": "name"}, "type": "STRING", "label": "last name", "value": "Smith"},
    {"id": "birthdate", "section": {"id": "name"}, "type": "DATE", "label": "birth date", "value": "1990-01-02"},
    {"id": "company", "section": {"id": "name"}, "type": "STRING", "label": "company", "value": "Acme"},
    {"id": "address", "section": {"id": "address", "label": "Address"}, "type": "ADDRESS", "label": "address",
     "value": "1 Main St, Springfield, OR, 97477, us"},
    {"id": "defphone", "section": {"id": "address"}, "type": "PHONE", "label": "default phone",
     "value": "+1 555 0100"},
    {"id": "email", "section": {"id": "internet", "label": "Internet Details"}, "type": "EMAIL",
     "label": "email", "value": "ann@example.com"},
    {"id": "jobtitle", "section": {"id": "name"}, "type": "STRING", "label": "job title", "value": "Engineer"}]}
{"id": "n1", "title": "Safe", "category": "SECURE_NOTE", "fields": [
    {"id": "notesPlain", "type": "STRING", "purpose": "NOTES", "label": "notesPlain", "value": "12-34-56"},
    {"id": "x1", "section": {"id": "s"}, "type": "CONCEALED", "label": "spare key", "value": "under the mat"}]}
{"id": "k1", "title": "Deploy key", "category": "SSH_KEY", "fields": [
    {"id": "private_key", "type": "SSHKEY", "label": "private key",
     "value": "-----BEGIN PRIVATE KEY-----\nMC4CAQ\n-----END PRIVATE KEY-----\n",
     "ssh_formats": {"openssh": {"reference": "op://v/k1/private key?ssh-format=openssh",
                                 "value": "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbg\n-----END OPENSSH PRIVATE KEY-----\n"}}},
    {"id": "public_key", "type": "STRING", "label": "public key", "value": "ssh-ed25519 AAAAC3Nz deploy"},
    {"id": "fingerprint", "type": "STRING", "label": "fingerprint", "value": "SHA256:abc"},
    {"id": "key_type", "type": "STRING", "label": "key type", "value": "ed25519"}]}
{"id": "d1", "title": "Prod DB", "category": "DATABASE", "urls": [{"href": "https://db.example/admin"}],
  "fields": [
    {"id": "database_type", "type": "MENU", "label": "type", "value": "postgresql"},
    {"id": "hostname", "type": "STRING", "label": "server", "value": "db.example"},
    {"id": "username", "type": "STRING", "label": "username", "value": "admin"},
    {"id": "password", "type": "CONCEALED", "label": "password", "value": "db-pw"},
    {"id": "notesPlain", "type": "STRING", "purpose": "NOTES", "label": "notesPlain", "value": "db notes"}]}
)";

// What an item holds, part by part, in one line.
QString described(const VaultItem& item) {
    const auto v = [](const OptText& t) { return t.value_or(QStringLiteral("-")); };
    QStringList parts{toString(item.type).mid(11), item.name};
    if (item.login) {
        parts << QStringLiteral("user=%1 pw=%2 totp=%3 uris=%4")
                     .arg(v(item.login->username), v(item.login->password), v(item.login->totp),
                          item.login->uris.join(','));
    }
    if (item.card) {
        parts << QStringLiteral("%1 %2 %3 cvv=%4 %5/%6")
                     .arg(v(item.card->cardholderName), v(item.card->brand), v(item.card->number),
                          v(item.card->code), v(item.card->expMonth), v(item.card->expYear));
    }
    if (item.identity) {
        parts << QStringLiteral("%1 %2 %3, %4, %5, %6, %7")
                     .arg(v(item.identity->firstName), v(item.identity->middleName),
                          v(item.identity->lastName), v(item.identity->company), v(item.identity->address1),
                          v(item.identity->phone), v(item.identity->email));
    }
    if (item.sshKey) {
        parts << QStringLiteral("%1 %2 %3")
                     .arg(v(item.sshKey->privateKey).section('\n', 0, 0), v(item.sshKey->publicKey),
                          v(item.sshKey->keyFingerprint));
    }
    parts << "notes=" + v(item.notes);
    QStringList fields;
    for (const CustomField& f : item.fields) {
        fields << v(f.name) + "=" + v(f.value) + (f.type == CustomFieldType::hidden ? " (hidden)" : "");
    }
    parts << "fields: " + fields.join("; ");
    return parts.join(" | ");
}

} // namespace

TEST_F(OnePasswordConnectorTest, EachCategoryBecomesTheVaultsOwnTypeAndKeepsEveryFieldWithAValue) {
    store->values.insert(onepassword_keys::sessionToken, "tok");
    answer("item-list", R"([{"id": "l1", "title": "Forge", "category": "LOGIN"},
      {"id": "p1", "title": "Router", "category": "PASSWORD"},
      {"id": "c1", "title": "Visa card", "category": "CREDIT_CARD"},
      {"id": "i1", "title": "Me", "category": "IDENTITY"},
      {"id": "n1", "title": "Safe", "category": "SECURE_NOTE"},
      {"id": "k1", "title": "Deploy key", "category": "SSH_KEY"},
      {"id": "d1", "title": "Prod DB", "category": "DATABASE"}])");
    answer("item-get", kEveryCategory);
    QStringList got;
    for (const VaultItem& item : await(connector->fetchOnePasswordItems())) {
        got << described(item);
    }
    const QStringList expected{
        "login | Forge | user=ann pw=pw totp=otpauth://totp/Forge:ann?secret=JBSWY3DPEHPK3PXP "
        "uris=https://forge.example,https://api.forge.example | notes=login notes | fields: "
        "backup code=otpauth://totp/Forge:backup?secret=GEZDGNBVGY3TQOJQ (hidden); PIN=4321 (hidden); "
        "security question=first pet",
        "login | Router | user=- pw=router-pw totp=- uris= | notes=- | fields: ",
        "card | Visa card | Ann Smith Visa 4111111111111111 cvv=123 7/2030 | notes=card notes | fields: "
        "valid from=202407; issuing bank=First Bank; PIN=9876 (hidden)",
        "identity | Me | Ann B Smith, Acme, 1 Main St, Springfield, OR, 97477, us, +1 555 0100, "
        "ann@example.com | "
        "notes=- | fields: birth date=1990-01-02; job title=Engineer",
        "secureNote | Safe | notes=12-34-56 | fields: spare key=under the mat (hidden)",
        "sshKey | Deploy key | -----BEGIN OPENSSH PRIVATE KEY----- ssh-ed25519 AAAAC3Nz deploy SHA256:abc | "
        "notes=- | fields: key type=ed25519",
        "secureNote | Prod DB | notes=db notes | fields: type=postgresql; server=db.example; username=admin; "
        "password=db-pw (hidden); URL=https://db.example/admin",
    };
    ASSERT_EQ(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]);
    }

    // A placeholder in a part other than the login's is no value either.
    QByteArray concealedCard = kEveryCategory;
    concealedCard.replace(R"("value": "123")",
                          R"("value": "[use 'op item get c1 --reveal' to reveal the value]")");
    answer("item-get", concealedCard);
    EXPECT_EQ(codeThrown([&] { await(connector->fetchOnePasswordItems()); }), "op_values_concealed");
}

TEST_F(OnePasswordConnectorTest, AFailingOrUnexpectedListOrItemReadFailsTheImport) {
    store->values.insert(onepassword_keys::sessionToken, "tok");
    answer("item-list", "", "  [ERROR] You are not currently signed in.  ", 1);
    EXPECT_EQ(thrownText([&] { await(connector->fetchOnePasswordItems()); }),
              "Exception: op item list failed: [ERROR] You are not currently signed in.");
    const std::pair<const char*, const char*> unexpectedList[] = {
        {"not json", "json_invalid"},
        {R"({"id": "x"})", "op_item_list_invalid"},
        {R"(["x"])", "op_item_list_invalid"},
        {R"([{"title": 5}])", "op_item_invalid"},
        {R"([{"urls": [{"href": ["a"]}]}])", "op_item_invalid"},
    };
    for (const auto& [output, code] : unexpectedList) {
        answer("item-list", output);
        EXPECT_EQ(codeThrown([&] { await(connector->fetchOnePasswordItems()); }), code) << output;
    }

    answer("item-list", R"([{"id": "a1", "title": "Mail"}, {"id": "c3", "title": "Bank"}])");
    answer("item-get", "", "[ERROR] item c3 isn't in any vault ", 1);
    EXPECT_EQ(thrownText([&] { await(connector->fetchOnePasswordItems()); }),
              "Exception: op item get failed: [ERROR] item c3 isn't in any vault");
    const std::pair<QByteArray, const char*> unexpectedItems[] = {
        {kMail, "op_item_get_incomplete"},
        {kMail + kBank.left(40), "json_invalid"},
        {kMail + " x", "json_invalid"},
        {"[" + kMail + ", 5]", "op_item_get_invalid"},
        {kMail + R"({"id": "c3", "fields": {"purpose": "USERNAME"}})", "op_item_invalid"},
        {kMail + R"({"id": "c3", "fields": ["x"]})", "op_item_invalid"},
        {kMail + R"({"id": "c3", "title": "B", "oops"})", "json_invalid"},
    };
    for (const auto& [output, code] : unexpectedItems) {
        answer("item-get", output);
        EXPECT_EQ(codeThrown([&] { await(connector->fetchOnePasswordItems()); }), code)
            << output.toStdString();
    }
}

TEST(ExternalConnectors, FindsTheFirstConnectorOfAKindAndNamesAMissingOne) {
    auto keepass = std::make_shared<test::FakeConnector>(ThirdPartyProviderType::keepass);
    auto second = std::make_shared<test::FakeConnector>(ThirdPartyProviderType::keepass);
    auto onePassword = std::make_shared<test::FakeConnector>(ThirdPartyProviderType::onePassword);
    const ExternalConnectors registry({keepass, nullptr, second, onePassword});
    EXPECT_EQ(registry.connectors().size(), 2u);
    EXPECT_EQ(registry.connectorFor(ThirdPartyProviderType::keepass), keepass);
    EXPECT_EQ(thrownText([&] { registry.connectorFor(ThirdPartyProviderType::protonPass); }),
              "Bad state: No element");
    EXPECT_EQ(thrownText([&] { await(registry.fetchItems(ThirdPartyProviderType::protonPass)); }),
              "Bad state: No element");
    await(registry.disconnect(ThirdPartyProviderType::onePassword));
    EXPECT_EQ(onePassword->disconnects, 1);
}

TEST(ExternalConnectors, TheStatusTestsEveryKindAndCountsAFailureAsNotConnected) {
    auto keepass = std::make_shared<test::FakeConnector>(ThirdPartyProviderType::keepass);
    keepass->failConnected = [] { throw AppError(QStringLiteral("secure_store_read_failed")); };
    auto onePassword = std::make_shared<test::FakeConnector>(ThirdPartyProviderType::onePassword);
    onePassword->connected = true;
    const auto registry = std::make_shared<const ExternalConnectors>(
        std::vector<std::shared_ptr<ExternalVaultConnector>>{keepass, onePassword});
    const auto status = await(externalConnectionStatus(registry));
    EXPECT_EQ(status, (std::map<ThirdPartyProviderType, bool>{{ThirdPartyProviderType::keepass, false},
                                                              {ThirdPartyProviderType::protonPass, false},
                                                              {ThirdPartyProviderType::onePassword, true}}));
}

TEST(ThirdPartyProviderType, HasItsTextFormsAndFixedNames) {
    EXPECT_EQ(thirdPartyProviderTypeText(ThirdPartyProviderType::protonPass),
              "ThirdPartyProviderType.protonPass");
    EXPECT_EQ(thirdPartyProviderTypeFromText("ThirdPartyProviderType.onePassword"),
              ThirdPartyProviderType::onePassword);
    EXPECT_FALSE(thirdPartyProviderTypeFromText("onePassword"));
    QStringList names;
    for (ThirdPartyProviderType kind : kThirdPartyProviderTypes) {
        names << thirdPartyProviderDisplayName(kind);
    }
    EXPECT_EQ(names, (QStringList{"KeePass", "Proton Pass", "1Password"}));
}

TEST(FilePreferencesStore, KeepsItsTextsInAPrivateFileAcrossOpens) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    auto store = await(FilePreferencesStore::open(path));
    EXPECT_FALSE(store->readString("keepass_file_path"));
    await(store->writeString("keepass_file_path", "/home/ann/ä \"vault\".kdbx"));
    await(store->writeString("other", "x"));
    await(store->remove("other"));
    // Owner, group and other bits only: read and write for the owner.
    EXPECT_EQ(QFile::permissions(path) & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto reopened = await(FilePreferencesStore::open(path));
    EXPECT_EQ(reopened->readString("keepass_file_path"), "/home/ann/ä \"vault\".kdbx");
    EXPECT_FALSE(reopened->readString("other"));
    writeFile(path, "[1, 2]");
    EXPECT_EQ(codeThrown([&] { await(FilePreferencesStore::open(path)); }), "preferences_read_failed");
}
