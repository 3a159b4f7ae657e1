/*
 * Runs CSV imports from the picked bytes to the stored items, once against a standalone vault in a
 * local database and once against a server vault with scripted replies. A test parses a file into
 * a CsvImportController, awaits runCsvImport() and reads the outcome from the controller's state,
 * then checks what the vault or the server really holds. Duplicates are judged by itemSignature,
 * so the expected counts follow from names, user names, first URIs and the like, not from
 * passwords. The vault has to be open before a run, while parsing doesn't need it.
 */
#include "exchange/csv/csv_import_controller.h"
#include "exchange/csv/item_signature.h"

#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "session/vault_mode.h"

#include "tests/core/standalone_fixture.h"
#include "tests/exchange/csv_fixtures.h"
#include "tests/exchange/stored_items.h"
#include "tests/session/vault_fixture.h"
#include "tests/support/await.h"
#include "tests/support/listed_holder.h"
#include "tests/support/memory_secret_store.h"

#include <QTemporaryDir>

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

// A file of the app's own layout: two logins that differ only in letter case, a note
// repeated in the file, a card, an identity and a row without a name.
const QByteArray kMixedFile = "type,name,login_uri,login_username,login_password,card_number,identity_email\n"
                              "login,Mail,https://mail.example,ann,pw1,,\n"
                              "login,mail,https://mail.example,ann,pw2,,\n"
                              "note,Plans,,,,,\n"
                              "note,Plans,,,,,\n"
                              "card,Visa,,,,4111111111111111,\n"
                              "identity,Me,,,,,me@example.com\n"
                              "login,,https://nameless.example,x,y,,\n";

QByteArray manyLogins(int n) {
    QByteArray text = "name,url,username,password\n";
    for (int i = 0; i < n; ++i) {
        text += QStringLiteral("Site %1,https://s%1.example,user%1,pw%1\n").arg(i).toUtf8();
    }
    return text;
}

// Null both when there is no outcome yet and when the outcome is of another kind, so a test checks
// the pointer before using it. It points into the given state and has to be read before a further
// run replaces the outcome.
template <typename T> const T* outcomeAs(const CsvImportState& s) {
    return s.outcome ? std::get_if<T>(&*s.outcome) : nullptr;
}

// Gives the bytes directly with no path, so nothing is read from disk. ASSERT_TRUE needs a
// function returning void, and on failure it leaves this helper, not the calling test.
void parse(CsvImportController& c, const QByteArray& bytes) {
    await(c.parsePickedFile({"file.csv", {}, bytes}));
    ASSERT_TRUE(c.state().result) << "parse failed";
}

// A standalone vault on private directories, open and empty when a test starts. The clock and the
// secret store live outside the container, so they carry over when restart() replaces it.
class StandaloneImportTest : public test::PrivateAppDirs {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::unique_ptr<ProviderContainer> container;

    // The order matters: the vault mode is stored before a container can read it, and the keys are
    // installed before the vault is loaded with them.
    void SetUp() override {
        PrivateAppDirs::SetUp();
        store->values.insert("vault_mode", "standalone");
        restart();
        test::installRandomKeys(keys());
        await(vault().loadStandaloneVault());
    }
    // A new container over the same database file and keys: what a restart then an unlock sees.
    void restart() {
        // Dropped before the new one is built; a plain assignment would build the new container
        // first and have two over the same database file for a moment.
        container.reset();
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // Looked up at each call, because restart() replaces the container; a reference kept across it
    // would dangle.
    StandaloneVaultController& vault() { return *container->read(StandaloneVaultControllerProvider); }
    StandaloneKeyStore& keys() { return *container->read(StandaloneKeyStoreProvider); }
    // Sorted, so the result doesn't depend on the order of storage. Repeated signatures stay in
    // the list, which lets its size count the stored items.
    QStringList storedSignatures() {
        QStringList out;
        for (const VaultItem& item : test::storedStandaloneItems(vault())) {
            out << itemSignature(item);
        }
        out.sort();
        return out;
    }
};

} // namespace

// A signature is a type letter, the name and what tells items of that type apart: user name and
// first URI for a login, number for a card, email for an identity, fingerprint for an SSH key,
// nothing more for a note. The type of the first item is not set here, so the test also relies on
// a new VaultItem being a login.
TEST(ItemSignature, NamesTheFieldsThatMakeADuplicate) {
    VaultItem login;
    login.name = "Bank";
    EXPECT_EQ(itemSignature(login), "l|Bank||"); // no login part at all
    login.login = ItemLogin{"u", "pw", std::nullopt, {"https://a", "https://b"}, std::nullopt};
    // The password "pw" and the second URI are left out, so a login changed in just these still
    // counts as the same one.
    EXPECT_EQ(itemSignature(login), "l|Bank|u|https://a");
    VaultItem other;
    other.name = "X";
    const std::pair<CipherType, QString> kinds[] = {{CipherType::secureNote, "n|X|"},
                                                    {CipherType::card, "c|X|4111"},
                                                    {CipherType::identity, "i|X|x@example.com"},
                                                    {CipherType::sshKey, "s|X|SHA256:f"}};
    other.card = ItemCard{std::nullopt, std::nullopt, "4111", std::nullopt, std::nullopt, std::nullopt};
    other.identity = ItemIdentity{};
    other.identity->email = "x@example.com";
    other.sshKey = ItemSshKey{"key", "pub", "SHA256:f"};
    // The one item holds card, identity and key data together and just its type changes, which
    // shows that the type picks the field, not the data present.
    for (const auto& [type, signature] : kinds) {
        other.type = type;
        EXPECT_EQ(itemSignature(other), signature);
    }
}

TEST_F(StandaloneImportTest, ImportsIntoTheDatabaseAndASecondRunFindsOnlyDuplicates) {
    // Already in the vault: the same login as the file's first row (password differs).
    VaultItem existing = csv_detail::importedItem(CipherType::login, "Mail");
    existing.login = ItemLogin{"ann", "old", std::nullopt, {"https://mail.example"}, std::nullopt};
    await(vault().saveStandaloneItem(existing));

    CsvImportController importer(*container);
    parse(importer, kMixedFile);
    EXPECT_EQ(importer.state().result->format, DetectedCsvFormat::bitwarden);
    // Seven data rows: the one without a name is skipped and six become items. The repeated note
    // is still among them, since duplicates are sorted out by the run, not by the parse.
    EXPECT_EQ(importer.state().result->items.size(), 6);
    EXPECT_EQ(importer.state().result->skipped, 1);
    await(importer.runCsvImport());
    const auto* first = outcomeAs<CsvImportFinished>(importer.state());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->imported, 4); // mail (other case), Plans, Visa, Me
    // The file's "Mail", which is already in the vault, and the second "Plans", which repeats a
    // row of the same file.
    EXPECT_EQ(first->duplicates, 2);
    EXPECT_EQ(first->skipped, 1);
    EXPECT_FALSE(importer.state().importing);

    // What the database file holds after a restart and unlock with the same keys.
    SecureBytes enc = keys().encryptionKey()->clone();
    SecureBytes mac = keys().macKey()->clone();
    restart();
    keys().install(std::move(enc), std::move(mac));
    await(vault().loadStandaloneVault());
    // Five items: the one saved beforehand and the four imported. The sort is by character code,
    // so "Mail" comes before "mail".
    EXPECT_EQ(storedSignatures(), (QStringList{"c|Visa|4111111111111111", "i|Me|me@example.com",
                                               "l|Mail|ann|https://mail.example",
                                               "l|mail|ann|https://mail.example", "n|Plans|"}));

    CsvImportController again(*container);
    parse(again, kMixedFile);
    await(again.runCsvImport());
    const auto* second = outcomeAs<CsvImportFinished>(again.state());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->imported, 0);
    // All six parsed items, with both "Plans" rows counted, match something stored by the first
    // run.
    EXPECT_EQ(second->duplicates, 6);
}

// The vault is open while the file is parsed and locked before the run, so the run itself has to
// notice the lock and end with its own outcome instead of a failure.
TEST_F(StandaloneImportTest, ALockedVaultImportsNothingAndSaysSo) {
    CsvImportController importer(*container);
    parse(importer, kMixedFile);
    // Copied before the lock so that the vault can be opened again below; just an open vault can
    // show that nothing was stored.
    SecureBytes enc = keys().encryptionKey()->clone();
    SecureBytes mac = keys().macKey()->clone();
    vault().lockStandaloneVault();
    await(importer.runCsvImport());
    EXPECT_TRUE(outcomeAs<CsvImportVaultNotOpen>(importer.state()));
    EXPECT_FALSE(importer.state().importing);
    keys().install(std::move(enc), std::move(mac));
    await(vault().loadStandaloneVault());
    EXPECT_TRUE(storedSignatures().isEmpty());
}

// With 260 rows the run goes in batches of 50: five full ones and a last one of 10. Between them
// it has to give control back to the event loop, or the window would freeze during a long import.
TEST_F(StandaloneImportTest, ThousandsOfRowsReportProgressPerBatchAndLetTheEventLoopRun) {
    CsvImportController importer(*container);
    parse(importer, manyLogins(260));
    std::vector<int> progress;
    QObject::connect(&importer, &CsvImportController::changed, [&] {
        // Records the count just while a run is going on, so signals sent outside it don't add
        // entries.
        if (importer.state().importing) {
            progress.push_back(importer.state().done);
        }
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A zero interval makes the timer fire whenever the event loop gets a turn, so the ticks count
    // how often the import let other work in.
    ticker.start(0);
    await(importer.runCsvImport());
    // The exact list also fixes the number of signals: one at the start with 0 and one after each
    // full batch. The last 10 rows add no entry; the final 260 is checked through done below.
    EXPECT_EQ(progress, (std::vector<int>{0, 50, 100, 150, 200, 250}));
    EXPECT_GT(ticks, 5); // other work ran while the import went on
    EXPECT_EQ(outcomeAs<CsvImportFinished>(importer.state())->imported, 260);
    EXPECT_EQ(importer.state().done, 260);
}

// The controller is destroyed while the task is still held, so the run must not depend on it for
// anything it still needs. The container stays alive and 120 rows span more than two batches.
TEST_F(StandaloneImportTest, AnImportWhoseScreenIsGoneRunsToItsEnd) {
    auto importer = std::make_unique<CsvImportController>(*container);
    parse(*importer, manyLogins(120));
    auto run = importer->runCsvImport();
    importer.reset();
    await(std::move(run));
    EXPECT_EQ(storedSignatures().size(), 120);
}

// Two presses, and the same file picked on a screen opened again while the first run goes
// on: the file is imported once.
TEST_F(StandaloneImportTest, ASecondPressOrAReopenedScreenDoesNotImportTheFileTwice) {
    // The vault mode is read after a wait, as it is while the mode is still loading.
    const CsvImportController::TargetResolver slowTarget =
        [this]() -> QCoro::Task<std::shared_ptr<ImportTarget>> {
        // The wait puts a gap between the press and the moment the vault is known. A guard set
        // just after that gap would let a second press through.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return co_await currentImportTarget(*container);
    };
    CsvImportController importer(slowTarget);
    parse(importer, manyLogins(60));
    {
        test::Started<> first(importer.runCsvImport());
        // Already true while the target is still being waited for, which is what makes canImport()
        // turn false in time for the second press.
        EXPECT_TRUE(importer.state().importing);
        EXPECT_FALSE(importer.state().canImport());
        test::Started<> second(importer.runCsvImport());
        // Both runs have to end before the block does and before the state is read; the second one
        // must finish without adding a row.
        test::spinUntil([&] { return first.done() && second.done(); });
    }
    EXPECT_EQ(outcomeAs<CsvImportFinished>(importer.state())->imported, 60);
    EXPECT_EQ(storedSignatures().size(), 60);

    // New names give new signatures, so none of these 200 rows match the 60 already stored, though
    // URLs and user names overlap.
    const QByteArray file = manyLogins(200).replace("Site ", "Other ");
    auto closed = std::make_unique<CsvImportController>(slowTarget);
    parse(*closed, file);
    // This run goes on after its controller is gone. The reopened controller has its own importing
    // flag and can't see the first run through it, so the two runs can overlap and double imports
    // must be prevented outside the controller.
    test::Started<> outliving(closed->runCsvImport());
    closed.reset();
    CsvImportController reopened(slowTarget);
    parse(reopened, file);
    {
        test::Started<> again(reopened.runCsvImport());
        test::spinUntil([&] { return outliving.done() && again.done(); });
    }
    const auto* second = outcomeAs<CsvImportFinished>(reopened.state());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->imported, 0);
    // The second run finds all 200 rows stored by the first, so it has to compare against the
    // vault as it is after that run.
    EXPECT_EQ(second->duplicates, 200);
    const QStringList all = storedSignatures();
    EXPECT_EQ(all.size(), 260);
    // 60 and 200 items make 260, and the set of the same size shows that no signature is stored
    // twice.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 260);
}

// One controller takes the picks in turn, so each pick also has to clear what the one before left:
// the failure after the good file must not keep its result.
TEST_F(StandaloneImportTest, APickGivesTheParseResultOrTheKindOfFailure) {
    QTemporaryDir files;
    const QString onDisk = files.filePath("chrome.csv");
    QFile f(onDisk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(test::csvFixtureBytes("chrome_passwords.csv"));
    // Closed before the pick so that the written bytes are in the file when the controller reads
    // it by path.
    f.close();

    using K = CsvParseFailure::Kind;
    // A file to pick and what must come of it. The detail is compared only for failures.
    struct Case {
        PickedCsvFile file;
        std::optional<K> kind; // none: parsed
        QString detail;
    };
    // The two bad contents fail at different stages: "a,b" matches no known layout, while the
    // header with httprealm is recognised and then found to lack its URL column.
    const Case cases[] = {
        {{"chrome.csv", onDisk, std::nullopt}, std::nullopt, {}}, // no bytes: read from the path
        {{"x.csv", {}, QByteArray("a,b\n1,2\n")}, K::unknownFormat, "csv_format_unknown"},
        {{"x.csv", {}, QByteArray("type,notes,httprealm\n")}, K::unreadable, "csv_missing_column_url"},
        {{"gone.csv", files.filePath("gone.csv"), std::nullopt}, K::other, "Exception: file_read_failed"},
    };
    CsvImportController importer(*container);
    for (const Case& c : cases) {
        await(importer.parsePickedFile(c.file));
        const CsvImportState& s = importer.state();
        // The name is set whether or not the parse succeeds, so a failure can be shown with the
        // file it belongs to.
        EXPECT_EQ(s.fileName, c.file.name);
        EXPECT_FALSE(s.parsing);
        if (!c.kind) {
            ASSERT_TRUE(s.result);
            EXPECT_EQ(s.result->format, DetectedCsvFormat::chrome);
            EXPECT_EQ(s.result->items.size(), 3);
            EXPECT_TRUE(s.canImport());
            EXPECT_FALSE(s.parseFailure);
        } else {
            EXPECT_FALSE(s.result);
            // Asserted rather than expected, because the next lines dereference it.
            ASSERT_TRUE(s.parseFailure) << c.file.name.toStdString();
            EXPECT_EQ(s.parseFailure->kind, *c.kind);
            EXPECT_EQ(s.parseFailure->detail, c.detail);
        }
    }
    // Every row skipped: a result to show, but nothing to import.
    await(importer.parsePickedFile({"empty.csv", {}, QByteArray("name,url,password\n,,x\n")}));
    // The row ",,x" has a password but neither name nor URL, so there is nothing to call the item
    // and the row is skipped.
    EXPECT_EQ(importer.state().result->skipped, 1);
    EXPECT_FALSE(importer.state().canImport());
    importer.clearPick();
    EXPECT_FALSE(importer.state().result);
    EXPECT_FALSE(importer.state().fileName);
}

namespace {

// The server vault: the generated account's six logins ("Item <n>", user<n>@example.com,
// https://site<n>.example/login), and a server that keeps what the client creates.
class ServerImportTest : public test::VaultFixture {
protected:
    // The order of declaration matters: the vault notifier takes the profiles and the container
    // takes the notifier, so each must be built before the next.
    std::shared_ptr<VaultProfilesNotifier> profiles = std::make_shared<VaultProfilesNotifier>(storage);
    std::shared_ptr<VaultNotifier> vaultState = std::make_shared<VaultNotifier>(
        test::holdersList(), repo, database, profiles, std::make_shared<PlatformCredentialHooks>(),
        PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                 std::make_shared<PlatformCredentialCache>()},
        crypto, nullptr, clock);
    // The container is given the same notifier that the tests hold, so a test can load the vault
    // and look at the items the import added to it.
    ProviderContainer container{{ProviderOverride::withValue(SecureStorageProvider, storage),
                                 ProviderOverride::withValue(VaultStateProvider, vaultState)}};
    // Counts the create requests, failed ones included, and numbers the ids given out.
    int created = 0;
    // Counted from zero; -1 matches no request, so all are accepted unless a test sets it.
    int failAt = -1; // the create request answered 500

    ServerImportTest() {
        store->values.insert("vault_mode", "server");
        server.route("POST", "/api/ciphers", [this](const test::RecordedRequest& r) {
            // Compares the old count and then raises it. With failAt = 1 the first request passes
            // and the second fails; an accepted request sees the raised count, so the first id is
            // "new-1".
            if (created++ == failAt) {
                return test::FakeReply::json(500, {{"message", "disk full"}});
            }
            // The reply is the client's own cipher with an id and a revision date added, so the
            // encrypted fields come back just as they were sent.
            OrderedJson cipher = OrderedJson::parse(r.body.toStdString());
            cipher["id"] = QStringLiteral("new-%1").arg(created).toStdString();
            cipher["revisionDate"] = "2026-03-01T00:00:00.000Z";
            test::FakeReply reply;
            reply.body = QByteArray::fromStdString(cipher.dump());
            return reply;
        });
    }
    // The names in the order of the requests, decrypted because the client sends them encrypted. A
    // request answered with 500 is listed too, and "?" stands for a name that can't be decrypted.
    std::vector<nlohmann::json> createdNames() {
        std::vector<nlohmann::json> out;
        for (const auto& r : requestsTo("POST", "/api/ciphers")) {
            out.push_back(crypto->decryptString(QString::fromStdString(r.json()["name"].get<std::string>()))
                              .value_or("?")
                              .toStdString());
        }
        return out;
    }
};

// The first row has the name, URL and user name of an item the account already holds; the other
// three are new.
const QByteArray kServerFile = "name,url,username,password\n"
                               "Item 2,https://site2.example/login,user2@example.com,pw-2\n"
                               "New A,https://a.example,a,pa\n"
                               "New B,https://b.example,b,pb\n"
                               "New C,https://c.example,c,pc\n";

} // namespace

TEST_F(ServerImportTest, CreatesEachNewItemOnTheServerAndSkipsTheOnesItHas) {
    await(vaultState->loadVault()); // the import waits for the background decryption itself
    CsvImportController importer(container);
    parse(importer, kServerFile);
    await(importer.runCsvImport());
    const auto* done = outcomeAs<CsvImportFinished>(importer.state());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->imported, 3);
    EXPECT_EQ(done->duplicates, 1);
    // Just the new rows were sent, in the order of the file.
    EXPECT_EQ(createdNames(), (std::vector<nlohmann::json>{"New A", "New B", "New C"}));
    const auto s = vaultState->currentLoadedState();
    // Six items from the account and three created, all in the loaded state without a second load.
    EXPECT_EQ(s->items.size(), 9u);
    // "new-2" is the second item created, New B, and its password is readable in the client's
    // state.
    EXPECT_EQ(s->items.find("new-2")->login->password, "pb");
}

// In the first run Item 2 is a duplicate, New A is stored and New B gets the 500, so the run stops
// there and New C is not sent.
TEST_F(ServerImportTest, AFailedCreateStopsThereAndARetryCountsTheStoredOnesAsDuplicates) {
    await(vaultState->loadVault());
    failAt = 1;
    CsvImportController importer(container);
    parse(importer, kServerFile);
    await(importer.runCsvImport());
    const auto* failed = outcomeAs<CsvImportFailed>(importer.state());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure.code, "bad_response");
    // Just the start of the detail is checked; what follows the status is left open.
    EXPECT_TRUE(failed->failure.detail.startsWith("HTTP 500: ")) << failed->failure.detail.toStdString();
    EXPECT_EQ(failed->imported, 1);
    EXPECT_EQ(failed->duplicates, 1);
    EXPECT_FALSE(importer.state().importing);
    EXPECT_TRUE(importer.state().canImport()); // the result stays for another try

    // No reset of failAt is needed: two requests have been counted, so the next one no longer
    // matches it.
    await(importer.runCsvImport());
    const auto* done = outcomeAs<CsvImportFinished>(importer.state());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->imported, 2);
    // Item 2 as before, and New A, which the failed run had stored.
    EXPECT_EQ(done->duplicates, 2);
    // New B appears twice because its failed request is recorded as well; New A was sent once.
    EXPECT_EQ(createdNames(), (std::vector<nlohmann::json>{"New A", "New B", "New B", "New C"}));
}

// loadVault() is not called here. The file still parses, and it's the run that reports the vault
// as not open, before sending a create request.
TEST_F(ServerImportTest, AVaultThatIsNotLoadedImportsNothing) {
    CsvImportController importer(container);
    parse(importer, kServerFile);
    await(importer.runCsvImport());
    EXPECT_TRUE(outcomeAs<CsvImportVaultNotOpen>(importer.state()));
    EXPECT_TRUE(requestsTo("POST", "/api/ciphers").empty());
}
