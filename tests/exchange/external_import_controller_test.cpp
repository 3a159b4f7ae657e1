/*
 * Runs the external import controller against fake and real connectors and checks what ends up in
 * the vault, what the screen is told and when a source counts as busy. One fixture opens a
 * standalone vault with its own keys, the other a server vault whose create requests go to a fake
 * server. In both, overrides go into a provider container first and the controller is built on it
 * afterwards, with a fake screen that answers confirmations and records messages. A run then goes
 * from confirmation through fetch and comparison to one save per new item. Later tests close the
 * vault or sign out in the middle of a run and count what was kept.
 */
#include "exchange/external/external_connector_providers.h"
#include "exchange/external/external_errors.h"
#include "exchange/external/external_import_controller.h"
#include "exchange/external/external_source_error.h"
#include "exchange/external/keepass_connector.h"
#include "exchange/external/onepassword_connector.h"

#include "core/db_crypto.h"
#include "core/db_crypto_init.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock_providers.h"
#include "platform/crypto/secure_random.h"
#include "platform/manual_clock.h"
#include "session/auth/session_events.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"

#include "tests/core/standalone_fixture.h"
#include "tests/exchange/external_fakes.h"
#include "tests/exchange/kdbx_fixtures.h"
#include "tests/exchange/stored_items.h"
#include "tests/session/vault_fixture.h"
#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

// The import screen as the controller sees it. Questions go into asked and outcomes into messages,
// in call order, so a test compares whole lists and notices a missing or an extra call as well as
// a wrong text.
class FakeImportUi final : public ExternalImportUi {
public:
    // Fixed by the test and not changed by a confirmation, so false also covers a screen that goes
    // away while the question is open.
    bool mounted = true;
    // The answer to both confirmations, import and disconnect alike; the question is recorded in
    // asked even when the answer is no.
    bool confirm = true;
    QStringList asked;
    QStringList messages;
    std::shared_ptr<test::FakeConnectorContext> context = std::make_shared<test::FakeConnectorContext>();

    bool isMounted() const override { return mounted; }
    QCoro::Task<bool> confirmImport(ThirdPartyProviderType kind) override {
        asked << "import " + thirdPartyProviderDisplayName(kind);
        co_return confirm;
    }
    QCoro::Task<bool> confirmDisconnect(ThirdPartyProviderType kind) override {
        asked << "disconnect " + thirdPartyProviderDisplayName(kind);
        co_return confirm;
    }
    void showImportResult(const ExternalImportCounts& counts, ThirdPartyProviderType kind) override {
        // Kept beside the text because the message holds only the totals, while the counts also
        // split the imported items by cipher type.
        lastCounts = counts;
        messages << QStringLiteral("imported %1 from %2, %3 there already")
                        .arg(counts.importedTotal())
                        .arg(thirdPartyProviderDisplayName(kind))
                        .arg(counts.alreadyThere);
    }
    ExternalImportCounts lastCounts;
    void showImportFailure(const QString& text) override { messages << "import failed: " + text; }
    void showConcealedValues(const QString& toolVersion) override {
        messages << "concealed by op " + toolVersion;
    }
    // Recorded without a prefix, unlike an import failure, so the text of a failed connect or
    // disconnect can be told from that of a failed run.
    void showActionFailure(const QString& text) override { messages << text; }
    std::shared_ptr<ConnectorUiContext> connectorContext() override { return context; }
};

// Everything a fetched item may carry, so the copy shows what it keeps and what it drops.
VaultItem fullItem(const QString& name) {
    // Everything is derived from the name or constant, so calling this again with the same name
    // gives an equal item. The tests use that to rebuild the expected source of a stored copy and
    // to fetch an unchanged item twice.
    VaultItem item = test::loginItem("source-" + name, name, "pw-" + name, QStringLiteral("folder-1"));
    item.organizationId = QStringLiteral("org");
    item.collectionIds = {QStringLiteral("col")};
    item.attachments = {
        ItemAttachment{QStringLiteral("att"), QStringLiteral("a.txt"), 3, QStringLiteral("3 B"), {}}};
    item.fields = {
        CustomField{QStringLiteral("f"), QStringLiteral("v"), CustomFieldType::text, std::nullopt}};
    item.tags = {QStringLiteral("tag")};
    item.sshKey = ItemSshKey{QStringLiteral("k"), QStringLiteral("p"), QStringLiteral("fp")};
    item.card = ItemCard{QStringLiteral("Ann"), std::nullopt, QStringLiteral("4111"),
                         std::nullopt,          std::nullopt, std::nullopt};
    item.identity = ItemIdentity{};
    item.identity->email = QStringLiteral("ann@example.com");
    // Marks the source as deleted; the copy must come out without this date.
    item.deletedDate = DateTime::utcFromFields(2025, 1, 1);
    item.favorite = true;
    item.reprompt = 1;
    item.notes = QStringLiteral("notes of ") + name;
    // A fixed old date, so a copy that took over the source's revision date would be noticed.
    item.revisionDate = DateTime::utcFromFields(2020, 1, 1);
    return item;
}

// The app's KeePass connector once its preferences store is open, connected to a file of the
// independent tool written into folder.
std::shared_ptr<KeePassConnector> connectRealKeePass(ProviderContainer& container,
                                                     const QTemporaryDir& folder,
                                                     test::Maker maker = test::Maker::pykeepassArgon2d) {
    const std::shared_ptr<KeePassConnectorSlot> slot = container.read(keePassConnectorProvider);
    // The slot exists before its connector does, so the event loop has to turn until the pointer
    // is set; using it earlier would dereference null.
    test::spinUntil([&] { return slot->connector() != nullptr; });
    const QString path = folder.filePath(QStringLiteral("vault.kdbx"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::peerDatabase(maker).bytes);
    // Closed before connecting, so the buffered bytes are on disk when the connector opens the
    // path.
    file.close();
    // A context of its own, separate from the one the import screen hands out: the file and
    // password dialogs are answered here, and later runs work on the connection this leaves
    // behind.
    auto context = std::make_shared<test::FakeConnectorContext>();
    context->file = path;
    context->keePassPassword = test::kPassword;
    await(slot->connector()->connectKeePass(context));
    return slot->connector();
}

// Counts the entries of the file connectRealKeePass writes by default. A test that connects with
// another maker has to take its count from that maker's own database.
int peerEntryCount() {
    return int(test::peerDatabase(test::Maker::pykeepassArgon2d).expected["entries"].size());
}

// The standalone vault under test. The members hold what start() wires together, so a test sets
// the connectors' items and failures on the same objects the container hands to the controller.
class ExternalImportControllerTest : public test::PrivateAppDirs {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<test::FakeConnector> keepass =
        std::make_shared<test::FakeConnector>(ThirdPartyProviderType::keepass);
    std::shared_ptr<test::FakeConnector> onePassword =
        std::make_shared<test::FakeConnector>(ThirdPartyProviderType::onePassword);
    std::shared_ptr<FakeImportUi> ui = std::make_shared<FakeImportUi>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<ExternalImportController> controller;
    QList<bool> keepassBusy; // at every change the controller announced
    // The app's own registry (the real connectors) in place of the fakes.
    bool realConnectors = false;
    // Kept for the whole test, as the vault can be opened again after a lock only with the same
    // keys.
    SecureBytes encryptionKey = crypto::secureRandomKey(32);
    SecureBytes macKey = crypto::secureRandomKey(32);

    // Builds container, vault and controller in that order and returns once the controller's first
    // status is known. A registry passed in wins over both the fakes and realConnectors; with
    // realConnectors alone the externalConnectorsProvider is left without an override.
    void start(const QString& mode, std::optional<ProviderOverride> registry = std::nullopt) {
        // Written before the container exists, so whatever reads the mode from the secure storage
        // finds it from the start.
        store->values.insert("vault_mode", mode);
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        if (registry) {
            overrides.push_back(*registry);
        } else if (!realConnectors) {
            overrides.push_back(ProviderOverride::withValue(
                externalConnectorsProvider,
                std::make_shared<ExternalConnectors>(
                    std::vector<std::shared_ptr<ExternalVaultConnector>>{keepass, onePassword})));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        if (mode == QLatin1String("standalone")) {
            unlock();
        }
        controller = std::make_unique<ExternalImportController>(*container, ui);
        // Connected before the wait below, so the list would also hold a change announced while
        // the first status loads.
        QObject::connect(controller.get(), &ExternalImportController::changed, [this] {
            keepassBusy << controller->isSourceBusy(ThirdPartyProviderType::keepass);
        });
        // The status is worked out asynchronously. Without this wait a test could read a state
        // that is still loading, and a registry that fails to build would not have shown its
        // failure yet.
        test::spinUntil([this] { return !controller->status().loading; });
    }
    // The standalone vault with the app's own registry, KeePass connected to the tool's file.
    void startConnectedToKeePass(test::Maker maker = test::Maker::pykeepassArgon2d) {
        realConnectors = true;
        start("standalone");
        keePass = connectRealKeePass(*container, files, maker);
    }
    // The folder and the database file in it last as long as the fixture, because a later import
    // reads the file again from this path.
    QTemporaryDir files;
    std::shared_ptr<KeePassConnector> keePass;
    // The standalone vault opened with its keys (again, after a lock).
    void unlock() {
        // Clones are installed, so the fixture's own keys are still there for the next call after
        // a lock has closed the vault.
        container->read(StandaloneKeyStoreProvider)->install(encryptionKey.clone(), macKey.clone());
        await(vault().loadStandaloneVault());
    }
    StandaloneVaultController& vault() { return *container->read(StandaloneVaultControllerProvider); }
    QList<VaultItem> stored() { return test::storedStandaloneItems(vault()); }
};

} // namespace

// The first run shows what a copy keeps and drops, the second which fetched items count as already
// held.
TEST_F(ExternalImportControllerTest, ImportsEachFetchedItemAnewAndKeepsOnlyWhatACopyTakes) {
    start("standalone");
    keepass->items = {fullItem("Alpha"), fullItem("Beta")};
    clock->advance(60'000);
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(ui->asked, QStringList{"import KeePass"});
    EXPECT_EQ(ui->messages, QStringList{"imported 2 from KeePass, 0 there already"});
    // The whole list is compared: the run announces exactly two changes, busy and free again, and
    // start() announced none.
    EXPECT_EQ(keepassBusy, (QList<bool>{true, false}));

    const QList<VaultItem> items = stored();
    ASSERT_EQ(items.size(), 2);
    for (const VaultItem& copy : items) {
        // The source is rebuilt from the copy's name, so the check doesn't depend on the order in
        // which the vault returns its items.
        const VaultItem source = fullItem(copy.name);
        EXPECT_FALSE(copy.id.isEmpty());
        EXPECT_NE(copy.id, source.id);
        EXPECT_EQ(copy.folderId, source.folderId);
        EXPECT_TRUE(copy.favorite);
        EXPECT_EQ(copy.reprompt, 1);
        EXPECT_EQ(copy.notes, source.notes);
        EXPECT_EQ(copy.login->password, source.login->password);
        EXPECT_EQ(copy.card->number, "4111");
        EXPECT_EQ(copy.identity->email, "ann@example.com");
        // The source's own contents, its custom fields and SSH key included; nothing of its place
        // in another vault.
        ASSERT_EQ(copy.fields.size(), 1);
        EXPECT_EQ(copy.fields[0].value, "v");
        ASSERT_TRUE(copy.sshKey);
        EXPECT_EQ(copy.sshKey->privateKey, "k");
        EXPECT_FALSE(copy.organizationId);
        EXPECT_FALSE(copy.deletedDate);
        EXPECT_TRUE(copy.collectionIds.isEmpty());
        EXPECT_TRUE(copy.attachments.isEmpty());
        EXPECT_TRUE(copy.tags.isEmpty());
        EXPECT_NE(copy.revisionDate, source.revisionDate);
    }
    // A second run skips what the vault held as the source gives it before the run, whatever
    // the vault's arrangement of it (a star, a folder); one that changed (a password, a custom
    // field, the SSH key) is saved anew, and two equal items of one fetch are both saved, as the
    // source holds both.
    VaultItem changedPassword = fullItem("Alpha");
    changedPassword.login->password = QStringLiteral("changed");
    VaultItem rearranged = fullItem("Beta");
    // Only the favourite mark and the folder differ from the stored Beta, which is not enough to
    // make it a new item. This is the one fetched item that gets skipped.
    rearranged.favorite = false;
    rearranged.folderId.reset();
    VaultItem changedField = fullItem("Beta");
    // The field keeps its name and value and changes only in type, which already counts as
    // different content.
    changedField.fields[0].type = CustomFieldType::hidden;
    VaultItem changedKey = fullItem("Beta");
    changedKey.sshKey->keyFingerprint = QStringLiteral("other");
    // Six items are fetched with Alpha and Beta in the vault: the changed password, field and key
    // make three new ones, both Gammas are new, and the rearranged Beta is the one already there.
    // That gives 5 imported and 1 skipped.
    keepass->items = {changedPassword, rearranged,        changedField,
                      changedKey,      fullItem("Gamma"), fullItem("Gamma")};
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(ui->messages.last(), "imported 5 from KeePass, 1 there already");
    // Each item also carries a card, an identity and an SSH key, yet is counted once, under its
    // own type.
    EXPECT_EQ(ui->lastCounts.imported, (std::map<CipherType, int>{{CipherType::login, 5}}));
    QStringList names;
    for (const VaultItem& item : stored()) {
        names << item.name;
    }
    names.sort();
    // Two items from the first run and five from this one make seven. Beta stands three times: the
    // first copy, the changed field and the changed key.
    EXPECT_EQ(names, (QStringList{"Alpha", "Alpha", "Beta", "Beta", "Beta", "Gamma", "Gamma"}));
    // A source with nothing in it.
    onePassword->items.clear();
    await(controller->importFromConnector(ThirdPartyProviderType::onePassword));
    EXPECT_EQ(ui->messages.last(), "imported 0 from 1Password, 0 there already");
}

// The KeePass file of the independent tool, imported, then changed by it: the entries whose
// password or notes changed are imported again beside the old ones, the others are counted as
// already there.
TEST_F(ExternalImportControllerTest, AReimportOfAChangedKeePassFileAddsTheChangedEntriesAndCountsTheRest) {
    startConnectedToKeePass();
    const int entries = peerEntryCount();
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(ui->messages.last(), QStringLiteral("imported %1 from KeePass, 0 there already").arg(entries));

    const QString path = files.filePath(QStringLiteral("vault.kdbx"));
    // Each edit finds its entry by title and replaces one value, so two entries differ afterwards
    // and the rest stay equal to what the vault holds.
    nlohmann::json edits = nlohmann::json::array();
    edits.push_back({{"title", "Mail"}, {"password", "a new päss"}});
    edits.push_back({{"title", "SSH box"}, {"notes", "Rack 5"}});
    test::runPeer(
        QStringLiteral("kdbx_peer.py"), {QStringLiteral("edit-pykeepass")},
        {{"path", path.toStdString()}, {"password", test::kPassword.toStdString()}, {"edits", edits}});
    // Not connected again: the import reads the file as it is now all the same.
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    // The two edited entries no longer match their stored copies and are saved anew; all the
    // others are skipped, hence entries - 2.
    EXPECT_EQ(ui->messages.last(),
              QStringLiteral("imported 2 from KeePass, %1 there already").arg(entries - 2));

    // Collects every stored version of the two edited entries, to show that the new one stands
    // beside the old one and doesn't replace it. Both lists are sorted below, so the vault's order
    // doesn't matter.
    QStringList mail;
    QStringList ssh;
    for (const VaultItem& item : stored()) {
        if (item.name == QLatin1String("Mail")) {
            mail << item.login->password.value_or(QString());
        } else if (item.name == QLatin1String("SSH box")) {
            ssh << item.notes.value_or(QString());
        }
    }
    mail.sort();
    ssh.sort();
    EXPECT_EQ(mail, (QStringList{QString::fromUtf8("a new päss"), QString::fromUtf8("päss wörd €")}));
    EXPECT_EQ(ssh, (QStringList{QString::fromUtf8("Rack 4 — top shelf"), "Rack 5"}));

    // Unchanged since: nothing new.
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    // The count is of fetched entries, not of vault items: the vault now holds entries + 2, but
    // the two outdated copies match nothing in the file and are not counted.
    EXPECT_EQ(ui->messages.last(), QStringLiteral("imported 0 from KeePass, %1 there already").arg(entries));
}

// The independent tool's entries with KeePassXC's "otp" URI, KeePass 2's TOTP fields in three
// encodings, custom fields plain and protected, and two equal entries.
TEST_F(ExternalImportControllerTest, KeePassEntriesKeepTheirTotpAndCustomFieldsAndEqualEntriesStayTwo) {
    startConnectedToKeePass(test::Maker::pykeepassExtras);
    const nlohmann::json& entries = test::peerDatabase(test::Maker::pykeepassExtras).expected["entries"];
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(ui->messages.last(),
              QStringLiteral("imported %1 from KeePass, 0 there already").arg(entries.size()));

    const QList<VaultItem> items = stored();
    ASSERT_EQ(items.size(), int(entries.size()));
    // Items with the same name fall together here and the last one stays. That is enough for
    // comparing contents; the number of items is checked above and the equal pair further down.
    std::map<QString, VaultItem> byName;
    for (const VaultItem& item : items) {
        byName[item.name] = item;
    }
    for (const nlohmann::json& want : entries) {
        const QString title = QString::fromStdString(want["title"].get<std::string>());
        SCOPED_TRACE(title.toStdString());
        // A title the import lost would give a default item here, and the check for its login then
        // ends the test before anything is read through it.
        const VaultItem& item = byName[title];
        ASSERT_TRUE(item.login);
        // A null in the expected data means the entry must end up without a TOTP, so an invented
        // one fails as much as a missing one.
        const std::optional<QString> totp =
            want["expected_totp"].is_null()
                ? std::nullopt
                : std::optional<QString>(QString::fromStdString(want["expected_totp"].get<std::string>()));
        EXPECT_EQ(item.login->totp, totp);
        // Every field that is not the entry's standard or TOTP field, hidden when protected.
        QStringList wantFields;
        for (const auto& [key, field] : want["custom"].items()) {
            // The TimeOtp- fields are left out only when they became the item's TOTP. If the entry
            // is expected to have none, those fields must still be there as ordinary custom
            // fields, so nothing is lost.
            if (!totp || !QString::fromStdString(key).startsWith("TimeOtp-")) {
                // Written as name=value, with a mark when protected, so one sorted list compares
                // name, value and type together. The three texts are filled in by a single arg
                // call, so a percent sequence inside a value isn't taken for a placeholder.
                wantFields << QStringLiteral("%1=%2%3").arg(
                    QString::fromStdString(key), QString::fromStdString(field["value"].get<std::string>()),
                    field["protected"].get<bool>() ? " (hidden)" : "");
            }
        }
        QStringList gotFields;
        for (const CustomField& field : item.fields) {
            gotFields << QStringLiteral("%1=%2%3").arg(
                field.name.value_or(QString()), field.value.value_or(QString()),
                field.type == CustomFieldType::hidden ? " (hidden)" : "");
        }
        wantFields.sort();
        gotFields.sort();
        EXPECT_EQ(gotFields, wantFields);
    }
    EXPECT_EQ(byName["Custom"].fields.size(), 2);
    EXPECT_EQ(
        std::count_if(items.cbegin(), items.cend(), [](const VaultItem& i) { return i.name == "Twin"; }), 2);
    // Run again: every one was there before the run, the two equal ones as well.
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    // Both equal entries are counted as already there, so the total is again the full number of
    // entries and not one less.
    EXPECT_EQ(ui->messages.last(),
              QStringLiteral("imported 0 from KeePass, %1 there already").arg(entries.size()));
}

// Goes through the ways a run ends without saving: declined, a failing fetch, a source that isn't
// registered and concealed values. The failures share one controller, so each also shows that the
// one before left it usable.
TEST_F(ExternalImportControllerTest, AnImportThatIsDeclinedOrFailsSavesNothingAndSaysWhy) {
    start("standalone");
    keepass->items = {fullItem("Alpha")};
    ui->confirm = false;
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    // A declined run stops before the fetch and before the source is marked busy, and it leaves no
    // message, since declining is not a failure.
    EXPECT_EQ(keepass->fetches, 0);
    EXPECT_TRUE(keepassBusy.isEmpty());
    EXPECT_TRUE(ui->messages.isEmpty());

    ui->confirm = true;
    keepass->failFetch = [] {
        throw ExternalStateError(external_error::keepassNotConnected,
                                 QStringLiteral("KeePass not connected"));
    };
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(ui->messages, QStringList{"import failed: Bad state: KeePass not connected"});
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_FALSE(controller->isSourceBusy(ThirdPartyProviderType::keepass));
    // The registry holds just the two fakes, so looking up this source fails. The failure is
    // reported like that of a fetch and doesn't escape from the awaited call.
    await(controller->importFromConnector(ThirdPartyProviderType::protonPass));
    EXPECT_EQ(ui->messages.last(), "import failed: Bad state: No element");
    // The 1Password tool's placeholders in place of values: the message that names its version.
    onePassword->failFetch = [] { throw OnePasswordValuesConcealed(QStringLiteral("2.30.3")); };
    await(controller->importFromConnector(ThirdPartyProviderType::onePassword));
    // This failure reaches the screen through its own call, which takes the tool's version, and so
    // lacks the "import failed" prefix.
    EXPECT_EQ(ui->messages.last(), "concealed by op 2.30.3");
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(ExternalImportControllerTest, NothingRunsWhenTheScreenClosedDuringTheConfirmation) {
    start("standalone");
    keepass->items = {fullItem("Alpha")};
    // The confirmation still answers yes, so it is the screen being gone that has to stop the run
    // before the fetch.
    ui->mounted = false;
    ui->confirm = true;
    // Asked while the screen still showed, then the screen went: nothing runs.
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(keepass->fetches, 0);
    EXPECT_TRUE(ui->messages.isEmpty());
}

TEST_F(ExternalImportControllerTest, ConnectAndDisconnectReportFailuresAndTestTheSourcesAgain) {
    start("standalone");
    EXPECT_FALSE(controller->status().isConnected(ThirdPartyProviderType::keepass));
    await(controller->connectExternalSource(ThirdPartyProviderType::keepass));
    EXPECT_TRUE(ui->messages.isEmpty());
    // The awaited connect may return before the sources have been tested again, so the new status
    // is waited for and not read at once.
    test::spinUntil([this] { return controller->status().isConnected(ThirdPartyProviderType::keepass); });
    // Only the first two announcements are compared, since testing the sources again may add more
    // after them.
    EXPECT_EQ(keepassBusy.mid(0, 2), (QList<bool>{true, false}));

    onePassword->failConnect = [] {
        throw ExternalSourceError(QStringLiteral("op_signin_failed"),
                                  QStringLiteral("op signin failed: nope"));
    };
    await(controller->connectExternalSource(ThirdPartyProviderType::onePassword));
    EXPECT_EQ(ui->messages, QStringList{"Exception: op signin failed: nope"});
    await(controller->connectExternalSource(ThirdPartyProviderType::protonPass));
    EXPECT_EQ(ui->messages.last(), "Bad state: No element");

    ui->confirm = false;
    await(controller->disconnectExternalSource(ThirdPartyProviderType::keepass));
    // Declining keeps the connector from being called at all; the second attempt below then brings
    // the count to 1.
    EXPECT_EQ(keepass->disconnects, 0);
    ui->confirm = true;
    await(controller->disconnectExternalSource(ThirdPartyProviderType::keepass));
    EXPECT_EQ(keepass->disconnects, 1);
    // Both disconnects asked, the declined one included, while none of the three connects above
    // asked for confirmation.
    EXPECT_EQ(ui->asked, (QStringList{"disconnect KeePass", "disconnect KeePass"}));
    test::spinUntil([this] { return !controller->status().isConnected(ThirdPartyProviderType::keepass); });
}

TEST_F(ExternalImportControllerTest, ARegistryThatCannotBeBuiltIsTheStatusFailure) {
    // The factory throws when the container first builds the registry. The wait in start() still
    // ends, because a failure finishes the loading just as a result does.
    start("standalone", ProviderOverride::withFactory(
                            externalConnectorsProvider, [](ProviderContainer&) -> ExternalConnectors* {
                                throw AppError(QStringLiteral("preferences_read_failed"));
                            }));
    EXPECT_EQ(controller->status().failureText, "Exception: preferences_read_failed");
}

// A lock while the run is under way, on the app's own KeePass connector: the run fails with the
// closed vault's text instead of ending as if it were done, the card is free again, and the
// opened database is not kept.
TEST_F(ExternalImportControllerTest, ALockWhileTheFileOpensSavesNothingAndSaysSo) {
    startConnectedToKeePass();
    {
        // Started: the file is being opened on a worker when the vault locks.
        test::Started<> run(controller->importFromConnector(ThirdPartyProviderType::keepass));
        // Makes sure the run is really suspended. Had it already ended, the lock would come too
        // late and the test would check nothing about a run under way.
        ASSERT_FALSE(run.done());
        vault().lockStandaloneVault();
        // Taken after the lock, so the run finishes against a closed vault and its messages are
        // complete before they are checked.
        run.result();
    }
    EXPECT_EQ(ui->messages, QStringList{"import failed: Exception: vault_not_loaded"});
    EXPECT_FALSE(controller->isSourceBusy(ThirdPartyProviderType::keepass));
    EXPECT_FALSE(keePass->hasOpenedDatabase());
    // The vault is opened again because its items can't be read while it is locked.
    unlock();
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(ExternalImportControllerTest, ALockBetweenTheSavesKeepsWhatWasSavedAndSaysTheRunFailed) {
    startConnectedToKeePass();
    // Locked on the turn after the second item shows in the vault.
    bool locking = false;
    // The controller is the context object, so this connection ends with it.
    QObject::connect(&vault(), &StandaloneVaultController::changed, controller.get(), [&] {
        // Held in a local, as the pointer taken from it below points into this object.
        const StandaloneVaultState state = vault().state();
        const auto* loaded = std::get_if<StandaloneVaultLoaded>(&state);
        // The flag lets this fire once. Without it the unlock() at the end could set off another
        // lock if exactly two items had been saved.
        if (!locking && loaded != nullptr && loaded->items.size() == 2) {
            locking = true;
            // A zero timer puts the lock off to a later turn of the event loop, so the vault isn't
            // closed from inside its own change signal while the save is still on the stack.
            QTimer::singleShot(0, controller.get(), [&] { vault().lockStandaloneVault(); });
        }
    });
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    // If the lock never happened, the checks below would not be about an interrupted run.
    ASSERT_TRUE(locking);
    EXPECT_EQ(ui->messages, QStringList{"import failed: Exception: vault_not_loaded"});
    EXPECT_FALSE(controller->isSourceBusy(ThirdPartyProviderType::keepass));
    EXPECT_FALSE(keePass->hasOpenedDatabase());
    unlock();
    // Whatever was saved before the lock is whole; the rest is not there.
    const QList<VaultItem> items = stored();
    // A range and not an exact number: the lock runs a turn later than the second item appears, so
    // another save may get through before it, but not all of them.
    EXPECT_GE(items.size(), 2);
    EXPECT_LT(items.size(), peerEntryCount());
    for (const VaultItem& item : items) {
        EXPECT_EQ(item.type, CipherType::login);
        EXPECT_TRUE(item.login && item.login->password) << item.name.toStdString();
    }
}

namespace {

// What the session's sign-out announces once the vault has wiped its keys.
QCoro::Task<> announceSignOut(std::shared_ptr<SessionEvents> events) {
    emit events->signedOut();
    co_return;
}

// The server vault of a generated account, on a fake server that keeps what the client creates
// and answers 500 to the create numbered failAt. Its sign-out is announced as the session's.
class ServerExternalImportTest : public test::VaultFixture {
protected:
    QTemporaryDir appDirs;
    std::shared_ptr<SessionEvents> events = std::make_shared<SessionEvents>();
    std::shared_ptr<VaultProfilesNotifier> profiles = std::make_shared<VaultProfilesNotifier>(storage);
    // The lambda captures its own copy of the events pointer and not the fixture. The members
    // above it have to stay declared first, as this initializer uses them.
    std::shared_ptr<VaultNotifier> vaultState =
        makeVaultNotifier(repo, profiles, clock, [events = events] { return announceSignOut(events); });
    std::shared_ptr<test::FakeConnector> keepass =
        std::make_shared<test::FakeConnector>(ThirdPartyProviderType::keepass);
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<FakeImportUi> ui = std::make_shared<FakeImportUi>();
    // Counts every create request, the refused one included.
    int created = 0;
    // Counted from zero, so 4 refuses the fifth request; -1 matches no request and lets all of
    // them through.
    int failAt = -1;

    ServerExternalImportTest() {
        app_paths::setRootsForTesting(appDirs.filePath(QStringLiteral("data")),
                                      appDirs.filePath(QStringLiteral("tmp")));
        store->values.insert("vault_mode", "server");
        server.route("POST", "/api/ciphers", [this](const test::RecordedRequest& r) {
            // Compared before the increment. With failAt 4 the requests seeing 0 to 3 succeed as
            // new-1 to new-4 and the fifth is refused, which still uses up its number: the next
            // item created is new-6.
            if (created++ == failAt) {
                return test::FakeReply::json(500, {{"message", "disk full"}});
            }
            // The reply is the request's own cipher with an id and a revision date added, so the
            // client gets back exactly the contents it sent.
            OrderedJson cipher = OrderedJson::parse(r.body.toStdString());
            cipher["id"] = QStringLiteral("new-%1").arg(created).toStdString();
            cipher["revisionDate"] = "2026-03-01T00:00:00.000Z";
            test::FakeReply reply;
            reply.body = QByteArray::fromStdString(cipher.dump());
            return reply;
        });
        // Six items with distinct names, so with a failure at the fifth there are four saved and
        // two left over.
        for (int i = 1; i <= 6; ++i) {
            keepass->items << test::loginItem(QStringLiteral("k%1").arg(i),
                                              QStringLiteral("KeePass %1").arg(i));
        }
    }
    ~ServerExternalImportTest() override {
        // The container goes first, so whatever it owns is torn down while the paths still lead to
        // the temporary folder; the roots are reset after that.
        container.reset();
        app_paths::setRootsForTesting({}, {});
    }
    // With realConnectors the app's own registry, else only the fake KeePass source.
    void start(bool realConnectors = false) {
        std::vector<ProviderOverride> overrides{ProviderOverride::withValue(SecureStorageProvider, storage),
                                                ProviderOverride::withValue(VaultStateProvider, vaultState),
                                                ProviderOverride::withValue(SessionEventsProvider, events)};
        if (!realConnectors) {
            overrides.push_back(ProviderOverride::withValue(
                externalConnectorsProvider,
                std::make_shared<ExternalConnectors>(
                    std::vector<std::shared_ptr<ExternalVaultConnector>>{keepass})));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // The app's own registry over the loaded vault, KeePass connected to the tool's file.
    void startConnected() {
        // The vault is loaded before the connector is set up, so the run that follows starts with
        // an open vault and a connected source.
        start(true);
        await(vaultState->loadVault());
        keePass = connectRealKeePass(*container, files);
    }
    QTemporaryDir files;
    std::shared_ptr<KeePassConnector> keePass;
};

} // namespace

TEST_F(ServerExternalImportTest, WithoutALoadedVaultTheFirstSaveFails) {
    start();
    ExternalImportController controller(*container, ui);
    await(controller.importFromConnector(ThirdPartyProviderType::keepass));
    // The messages are joined, so a second one would show in the comparison too. The fetch itself
    // works without a vault; it is the save that fails, before any request is sent.
    EXPECT_EQ(ui->messages.join("|").toStdString(), "import failed: Exception: vault_not_loaded");
    EXPECT_TRUE(requestsTo("POST", "/api/ciphers").empty());
}

TEST_F(ServerExternalImportTest, ASaveFailingAtTheFifthItemKeepsTheFourBefore) {
    start();
    await(vaultState->loadVault());
    failAt = 4;
    ExternalImportController controller(*container, ui);
    await(controller.importFromConnector(ThirdPartyProviderType::keepass));
    ASSERT_EQ(ui->messages.size(), 1);
    EXPECT_TRUE(ui->messages[0].startsWith("import failed: ")) << ui->messages[0].toStdString();
    // Four accepted creates and the refused fifth; the sixth item is not tried after the failure.
    EXPECT_EQ(requestsTo("POST", "/api/ciphers").size(), 5u);
    // The account's six logins and the four created before the failure.
    EXPECT_EQ(vaultState->currentLoadedState()->items.size(), 10u);
    EXPECT_FALSE(controller.isSourceBusy(ThirdPartyProviderType::keepass));
    // Run again, it creates only the two the failure left out.
    failAt = -1;
    await(controller.importFromConnector(ThirdPartyProviderType::keepass));
    // The four created items are recognised by their contents although the server gave them new
    // ids. That leaves the fifth and sixth to send, so the requests go from 5 to 7 and the vault
    // from 10 items to 12.
    EXPECT_EQ(ui->messages.last(), "imported 2 from KeePass, 4 there already");
    EXPECT_EQ(requestsTo("POST", "/api/ciphers").size(), 7u);
    EXPECT_EQ(vaultState->currentLoadedState()->items.size(), 12u);
}

TEST_F(ServerExternalImportTest, ASignOutWhileTheFileOpensSavesNothingAndSaysSo) {
    startConnected();
    ExternalImportController controller(*container, ui);
    {
        test::Started<> run(controller.importFromConnector(ThirdPartyProviderType::keepass));
        ASSERT_FALSE(run.done());
        // The sign-out is awaited to its end while the run is still open, so the run comes back to
        // a vault that is no longer loaded.
        await(vaultState->logoutVault());
        run.result();
    }
    EXPECT_EQ(ui->messages, QStringList{"import failed: Exception: vault_not_loaded"});
    EXPECT_TRUE(requestsTo("POST", "/api/ciphers").empty());
    EXPECT_FALSE(controller.isSourceBusy(ThirdPartyProviderType::keepass));
    EXPECT_FALSE(keePass->hasOpenedDatabase());
}

TEST_F(ServerExternalImportTest, ASignOutBetweenTheCreatesEndsTheRunWithItsFailure) {
    startConnected();
    ExternalImportController controller(*container, ui);
    // Signed out on the turn after the second created item shows in the vault.
    bool signingOut = false;
    QObject::connect(vaultState.get(), &VaultNotifier::changed, &controller, [&] {
        // The counter goes up when the request is answered, and the loaded state must still be
        // there, so this picks a change after the second create and before the third. The flag
        // keeps further changes from signing out again.
        if (!signingOut && vaultState->currentLoadedState() && created == 2) {
            signingOut = true;
            // Put off to a later turn so the vault isn't signed out inside its own signal. The
            // sign-out is a task and nothing here can await it, so it is started and left to run.
            QTimer::singleShot(0, &controller, [&] { fireAndForget(vaultState->logoutVault(), "test"); });
        }
    });
    await(controller.importFromConnector(ThirdPartyProviderType::keepass));
    ASSERT_TRUE(signingOut);
    ASSERT_EQ(ui->messages.size(), 1);
    // Only the beginning is compared, so the text may depend on the point at which the sign-out
    // meets the run.
    EXPECT_TRUE(ui->messages[0].startsWith("import failed: ")) << ui->messages[0].toStdString();
    const std::size_t sent = requestsTo("POST", "/api/ciphers").size();
    // At least the two creates that set off the sign-out were sent, and fewer than the file has
    // entries, which shows that the run stopped early.
    EXPECT_GE(sent, 2u);
    EXPECT_LT(sent, std::size_t(peerEntryCount()));
    EXPECT_FALSE(controller.isSourceBusy(ThirdPartyProviderType::keepass));
    // A run that fails part way must let go of the opened database as well, not just one that
    // fails before its first save.
    EXPECT_FALSE(keePass->hasOpenedDatabase());
}
