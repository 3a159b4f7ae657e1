#include "exchange/csv/csv_import_service.h"
#include "exchange/export/vault_export_notifier.h"
#include "exchange/export/vault_exporter.h"
#include "platform/private_file.h"

#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/decrypted_items.h"
#include "session/vault/vault_notifier.h"

#include "tests/core/standalone_fixture.h"
#include "tests/exchange/csv_fixtures.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/peer_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvory;
using test::await;
using test::describeItems;
using Json = nlohmann::json;

namespace {

struct FakeSaveDialog : SaveFileDialog {
    std::optional<QString> answer;
    QStringList asked;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) override {
        asked << title + " / " + suggestedName;
        co_return answer;
    }
};

VaultItem base(CipherType type, const QString& id, const QString& name) {
    VaultItem item;
    item.id = id;
    item.type = type;
    item.name = name;
    item.revisionDate = DateTime::utcFromFields(2026, 1, 1);
    return item;
}

// Items whose values need quoting, escaping or care in both formats.
QList<VaultItem> trickyItems() {
    VaultItem login = base(CipherType::login, "l1", "Bank, main");
    login.favorite = true;
    login.reprompt = 1;
    login.notes = "say \"hi\"\nsecond line";
    login.folderId = "f1";
    login.login = ItemLogin{"  ann  ",
                            "pa\rss",
                            "otpauth://totp/Bank?secret=JBSWY3DPEHPK3PXP",
                            {"https://bank.example/login", "https://m.bank.example", "androidapp://bank"},
                            std::nullopt};
    VaultItem note =
        base(CipherType::secureNote, "n1", QString::fromUtf16(u"Caf\u00E9 \U0001F511 \u65E5\u672C"));
    note.notes = QString::fromUtf16(u"tab\there, bell\u0007, back\\slash");
    VaultItem card = base(CipherType::card, "c1", "Visa");
    card.card = ItemCard{"Ann Smith", "Visa", "4111111111111111", "04", "2031", "123"};
    VaultItem id = base(CipherType::identity, "i1", "Me");
    id.identity = ItemIdentity{
        "Dr",    "Ann", "B",    "Smith",           "1 Road", "Flat 2", "never exported", "Town", "ST",
        "12345", "GB",  "ACME", "ann@example.com", "+44 1",  "123-45", "anns",           "P123", "L456"};
    VaultItem ssh = base(CipherType::sshKey, "s1", "Server key");
    ssh.sshKey = ItemSshKey{"-----BEGIN OPENSSH PRIVATE KEY-----\nx\n", "ssh-ed25519 AAAA", "SHA256:abc"};
    return {login, note, card, id, ssh};
}

// What a read-back must give: the exported fields only (first URI, no third address line,
// no SSH key data, no ids or dates).
QList<VaultItem> asReadBack(QList<VaultItem> items) {
    for (VaultItem& i : items) {
        i.id.clear();
        i.folderId.reset();
        if (i.login && i.login->uris.size() > 1) {
            i.login->uris = {i.login->uris.first()};
        }
        if (i.identity) {
            i.identity->address3.reset();
        }
        if (i.sshKey) {
            i.sshKey = ItemSshKey{};
        }
    }
    return items;
}

} // namespace

TEST(VaultExport, NoItemsGiveTheBareDocumentAndTheHeaderAlone) {
    EXPECT_EQ(exportJsonBytes({}), R"({"encrypted":false,"items":[]})");
    EXPECT_EQ(exportCsvBytes({}), (kCsvExportHeader + "\n").toUtf8());
    EXPECT_EQ(kCsvExportHeader.count(u',') + 1, 34);
}

TEST(VaultExport, JsonItemsKeepTheirKeyOrderAndOnlyTheirOwnPart) {
    const QList<VaultItem> items = trickyItems();
    EXPECT_EQ(itemToExportMap(items[1]).dump(),
              "{\"id\":\"n1\",\"type\":2,\"name\":\"Caf\xC3\xA9 \xF0\x9F\x94\x91 \xE6\x97\xA5\xE6\x9C\xAC\","
              "\"notes\":\"tab\\there, bell\\u0007, back\\\\slash\",\"favorite\":false,\"reprompt\":0,"
              "\"folderId\":null}");
    EXPECT_EQ(
        itemToExportMap(items[4]).dump(),
        R"({"id":"s1","type":5,"name":"Server key","notes":null,"favorite":false,"reprompt":0,"folderId":null})");
    const OrderedJson login = itemToExportMap(items[0])["login"];
    EXPECT_EQ(login.dump(),
              R"({"uris":[{"uri":"https://bank.example/login","match":null},)"
              R"({"uri":"https://m.bank.example","match":null},{"uri":"androidapp://bank","match":null}],)"
              R"("username":"  ann  ","password":"pa\rss",)"
              R"("totp":"otpauth://totp/Bank?secret=JBSWY3DPEHPK3PXP"})");
}

TEST(VaultExport, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<QString, QString> cases[] = {
        {"plain text", "plain text"},     {"a,b", "\"a,b\""},           {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"lone\rcr", "\"lone\rcr\""}, {"", ""},
        {"  spaced  ", "  spaced  "},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(csvField(in), out) << in.toStdString();
    }
    const QStringList lines = QString::fromUtf8(exportCsvBytes(trickyItems())).split(u'\n');
    // lines[1] and [2] are the login, whose notes hold a line feed.
    EXPECT_EQ(lines[4],
              ",0,card,Visa,,,0,,,,,Ann Smith,Visa,4111111111111111,04,2031,123" + QString(17, u','));
    EXPECT_EQ(lines[6], ",0,sshKey,Server key,,,0" + QString(27, u','));
    EXPECT_EQ(lines.size(), 8); // the last line feed ends the last line
    EXPECT_EQ(lines[7], "");
}

// The app's CSV export read back by its own import gives the same items.
TEST(VaultExport, TheCsvExportImportsBackAsTheSameItems) {
    const CsvImportResult back =
        kCsvImportService.importCsv(QString::fromUtf8(exportCsvBytes(trickyItems())));
    EXPECT_EQ(back.format, DetectedCsvFormat::bitwarden);
    EXPECT_EQ(back.skipped, 0);
    EXPECT_EQ(describeItems(back.items), describeItems(asReadBack(trickyItems())));
}

// Python's csv.writer makes a file of the app's layout; the import reads every value back.
TEST(VaultExport, ACsvWrittenByPythonImportsWithEveryValueIntact) {
    QTemporaryDir dir;
    const QString path = dir.filePath("python.csv");
    const Json rows = Json::array({
        Json::array({"type", "name", "notes", "favorite", "reprompt", "login_uri", "login_username",
                     "login_password"}),
        Json::array({"login", "Quoted, \"name\"", "multi\r\nline\nnotes", "1", "0", "https://x.example",
                     " u ", "p\"w,\r\n"}),
        Json::array({"note", "Second", "", "0", "1", "", "", ""}),
    });
    test::runPeer("export_file_peer.py", {"write-csv", path}, rows);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const CsvImportResult r = kCsvImportService.importCsv(decodeCsvBytes(f.readAll()));
    EXPECT_EQ(
        describeItems(r.items),
        (QStringList{"login|Quoted, \"name\"| u |p\"w,\r\n|~|https://x.example|multi\r\nline\nnotes|fav|0",
                     "secureNote|Second|~|-|1"}));
}

TEST(VaultExport, FilesAreReplacedWholeAndReadableByTheUserAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.json");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content that is longer than the new one");
    old.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);

    writePrivateFileAtomically(path, "new");
    QFile now(path);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), "new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"out.json"}); // no temp file

    const auto failure =
        test::failureOf([&] { writePrivateFileAtomically(dir.filePath("no/such/dir/x"), "x"); });
    EXPECT_EQ(failure.code, "file_write_failed");
    EXPECT_TRUE(failure.detail.contains("No such file")) << failure.detail.toStdString();
}

namespace {

// A standalone vault on a real database file, exported through the notifier.
class ExportRunTest : public test::PrivateAppDirs {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<FakeSaveDialog> dialog = std::make_shared<FakeSaveDialog>();
    std::unique_ptr<ProviderContainer> container;
    QTemporaryDir out;

    void SetUp() override {
        PrivateAppDirs::SetUp();
        store->values.insert("vault_mode", "standalone");
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        overrides.push_back(ProviderOverride::withValue<SaveFileDialog>(saveFileDialogProvider, dialog));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        test::installRandomKeys(*container->read(StandaloneKeyStoreProvider));
        auto vault = container->read(StandaloneVaultControllerProvider);
        await(vault->loadStandaloneVault());
        for (VaultItem item : trickyItems()) {
            item.id.clear(); // the vault gives each its id
            await(vault->saveStandaloneItem(item));
        }
    }
    // The vault as the export sees it.
    QList<VaultItem> vaultItems() { return await(requireDecryptedItems(*container)); }
    QString exportTo(VaultExportNotifier& n, ExportFormat format, const QString& name) {
        dialog->answer = out.filePath(name);
        await(n.exportVault(format));
        const auto* done = std::get_if<VaultExportDone>(&n.state());
        return done ? done->path : QString();
    }
};

Json expectedJsonItem(const VaultItem& i) {
    const auto t = [](const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); };
    Json j{{"id", i.id.toStdString()},     {"type", static_cast<int>(i.type) + 1},
           {"name", i.name.toStdString()}, {"notes", t(i.notes)},
           {"favorite", i.favorite},       {"reprompt", i.reprompt},
           {"folderId", t(i.folderId)}};
    if (i.login) {
        Json uris = Json::array();
        for (const QString& u : i.login->uris) {
            uris.push_back({{"uri", u.toStdString()}, {"match", nullptr}});
        }
        j["login"] = {{"uris", uris},
                      {"username", t(i.login->username)},
                      {"password", t(i.login->password)},
                      {"totp", t(i.login->totp)}};
    }
    if (i.card) {
        const auto& c = *i.card;
        j["card"] = {{"cardholderName", t(c.cardholderName)},
                     {"brand", t(c.brand)},
                     {"number", t(c.number)},
                     {"expMonth", t(c.expMonth)},
                     {"expYear", t(c.expYear)},
                     {"code", t(c.code)}};
    }
    if (i.identity) {
        const auto& d = *i.identity;
        j["identity"] = {{"title", t(d.title)},
                         {"firstName", t(d.firstName)},
                         {"middleName", t(d.middleName)},
                         {"lastName", t(d.lastName)},
                         {"company", t(d.company)},
                         {"email", t(d.email)},
                         {"phone", t(d.phone)},
                         {"address1", t(d.address1)},
                         {"address2", t(d.address2)},
                         {"city", t(d.city)},
                         {"state", t(d.state)},
                         {"postalCode", t(d.postalCode)},
                         {"country", t(d.country)},
                         {"ssn", t(d.ssn)},
                         {"username", t(d.username)},
                         {"passportNumber", t(d.passportNumber)},
                         {"licenseNumber", t(d.licenseNumber)}};
    }
    return j;
}

} // namespace

TEST_F(ExportRunTest, PythonReadsTheJsonExportAsTheVault) {
    VaultExportNotifier exporter(*container);
    const QString path = exportTo(exporter, ExportFormat::json, "kelvory_export.json");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(dialog->asked, QStringList{"save_export / kelvory_export.json"});
    const Json read = test::runPeer("export_file_peer.py", {"read-json", path});
    EXPECT_EQ(read["mode"], 0600);
    EXPECT_FALSE(read["bom"].get<bool>());
    EXPECT_TRUE(read["compact"].get<bool>());
    EXPECT_EQ(read["data"]["encrypted"], false);
    Json expected = Json::array();
    for (const VaultItem& i : vaultItems()) {
        expected.push_back(expectedJsonItem(i));
    }
    EXPECT_EQ(read["data"]["items"], expected);
    EXPECT_EQ(read["data"]["items"].size(), 5u);
}

TEST_F(ExportRunTest, PythonReadsTheCsvExportAsTheVault) {
    VaultExportNotifier exporter(*container);
    const QString path = exportTo(exporter, ExportFormat::csv, "kelvory_export.csv");
    ASSERT_FALSE(path.isEmpty());
    const Json read = test::runPeer("export_file_peer.py", {"read-csv", path});
    EXPECT_EQ(read["mode"], 0600);
    EXPECT_FALSE(read["bom"].get<bool>());
    const Json rows = read["rows"];
    const QList<VaultItem> items = vaultItems();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(items.size() + 1));
    EXPECT_EQ(QString::fromStdString(rows[0].dump()),
              "[\"" + kCsvExportHeader.split(u',').join("\",\"") + "\"]");
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), 34u);
    }
    const auto row = [&](const QString& name) {
        for (std::size_t r = 1; r < rows.size(); ++r) {
            if (rows[r][3] == name.toStdString()) {
                return rows[r];
            }
        }
        return Json();
    };
    EXPECT_EQ(row("Bank, main"), Json({"",
                                       "1",
                                       "login",
                                       "Bank, main",
                                       "say \"hi\"\nsecond line",
                                       "",
                                       "1",
                                       "https://bank.example/login",
                                       "  ann  ",
                                       "pa\rss",
                                       "otpauth://totp/Bank?secret=JBSWY3DPEHPK3PXP",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       ""}));
    EXPECT_EQ(row("Me"), Json({"",
                               "0",
                               "identity",
                               "Me",
                               "",
                               "",
                               "0",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "",
                               "Dr",
                               "Ann",
                               "B",
                               "Smith",
                               "ACME",
                               "1 Road",
                               "Flat 2",
                               "Town",
                               "ST",
                               "12345",
                               "GB",
                               "ann@example.com",
                               "+44 1",
                               "123-45",
                               "anns",
                               "P123",
                               "L456"}));
    const std::string note = QString::fromUtf16(u"Caf\u00E9 \U0001F511 \u65E5\u672C").toStdString();
    EXPECT_EQ(row(QString::fromStdString(note))[4], "tab\there, bell\a, back\\slash");
}

TEST_F(ExportRunTest, ACancelledDialogIsSilentAndOtherFailuresAreKept) {
    VaultExportNotifier exporter(*container);
    dialog->answer.reset();
    await(exporter.exportVault(ExportFormat::csv));
    EXPECT_TRUE(std::holds_alternative<VaultExportIdle>(exporter.state()));

    dialog->answer = out.filePath("missing/folder/kelvory_export.csv");
    await(exporter.exportVault(ExportFormat::csv));
    const auto* failed = std::get_if<VaultExportFailed>(&exporter.state());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure.code, "file_write_failed");

    container->read(StandaloneVaultControllerProvider)->lockStandaloneVault();
    dialog->answer = out.filePath("kelvory_export.json");
    await(exporter.exportVault(ExportFormat::json));
    failed = std::get_if<VaultExportFailed>(&exporter.state());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure.code, "vault_locked");
    EXPECT_FALSE(QFile::exists(out.filePath("kelvory_export.json")));
}
