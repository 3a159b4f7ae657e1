#include "exchange/external/external_connector_providers.h"
#include "exchange/external/external_errors.h"
#include "exchange/external/external_import_controller.h"

#include "core/db_crypto.h"
#include "core/db_crypto_init.h"
#include "platform/clock_providers.h"
#include "platform/crypto/secure_random.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"

#include "tests/core/standalone_fixture.h"
#include "tests/exchange/external_fakes.h"
#include "tests/session/vault_fixture.h"
#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

class FakeImportUi final : public ExternalImportUi {
public:
    bool mounted = true;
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
    void showImportResult(int count, ThirdPartyProviderType kind) override {
        messages << QStringLiteral("imported %1 from %2").arg(count).arg(thirdPartyProviderDisplayName(kind));
    }
    void showImportFailure(const QString& text) override { messages << "import failed: " + text; }
    void showActionFailure(const QString& text) override { messages << text; }
    std::shared_ptr<ConnectorUiContext> connectorContext() override { return context; }
};

// Everything a fetched item may carry, so the copy shows what it keeps and what it drops.
VaultItem fullItem(const QString& name) {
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
    item.deletedDate = DateTime::utcFromFields(2025, 1, 1);
    item.favorite = true;
    item.reprompt = 1;
    item.notes = QStringLiteral("notes of ") + name;
    item.revisionDate = DateTime::utcFromFields(2020, 1, 1);
    return item;
}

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

    void start(const QString& mode, std::optional<ProviderOverride> registry = std::nullopt) {
        store->values.insert("vault_mode", mode);
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        overrides.push_back(
            registry ? *registry
                     : ProviderOverride::withValue(
                           externalConnectorsProvider,
                           std::make_shared<ExternalConnectors>(
                               std::vector<std::shared_ptr<ExternalVaultConnector>>{keepass, onePassword})));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        if (mode == QLatin1String("standalone")) {
            test::installRandomKeys(*container->read(StandaloneKeyStoreProvider));
            await(vault().loadStandaloneVault());
        }
        controller = std::make_unique<ExternalImportController>(*container, ui);
        QObject::connect(controller.get(), &ExternalImportController::changed, [this] {
            keepassBusy << controller->isSourceBusy(ThirdPartyProviderType::keepass);
        });
        test::spinUntil([this] { return !controller->status().loading; });
    }
    StandaloneVaultController& vault() { return *container->read(StandaloneVaultControllerProvider); }
    QList<VaultItem> stored() {
        await(vault().loadAllItems());
        QList<VaultItem> out;
        const StandaloneVaultState state = vault().state();
        for (const auto& item : std::get<StandaloneVaultLoaded>(state).items) {
            out << *item;
        }
        return out;
    }
};

} // namespace

TEST_F(ExternalImportControllerTest, ImportsEachFetchedItemAnewAndKeepsOnlyWhatACopyTakes) {
    start("standalone");
    keepass->items = {fullItem("Alpha"), fullItem("Beta")};
    clock->advance(60'000);
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(ui->asked, QStringList{"import KeePass"});
    EXPECT_EQ(ui->messages, QStringList{"imported 2 from KeePass"});
    EXPECT_EQ(keepassBusy, (QList<bool>{true, false}));

    const QList<VaultItem> items = stored();
    ASSERT_EQ(items.size(), 2);
    for (const VaultItem& copy : items) {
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
        EXPECT_FALSE(copy.organizationId);
        EXPECT_FALSE(copy.sshKey);
        EXPECT_FALSE(copy.deletedDate);
        EXPECT_TRUE(copy.collectionIds.isEmpty());
        EXPECT_TRUE(copy.attachments.isEmpty());
        EXPECT_TRUE(copy.fields.isEmpty());
        EXPECT_TRUE(copy.tags.isEmpty());
        EXPECT_NE(copy.revisionDate, source.revisionDate);
    }
    // No duplicate test: a second run creates every item again.
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(stored().size(), 4);
    // A source with nothing in it.
    onePassword->items.clear();
    await(controller->importFromConnector(ThirdPartyProviderType::onePassword));
    EXPECT_EQ(ui->messages.last(), "imported 0 from 1Password");
}

TEST_F(ExternalImportControllerTest, AnImportThatIsDeclinedOrFailsSavesNothingAndSaysWhy) {
    start("standalone");
    keepass->items = {fullItem("Alpha")};
    ui->confirm = false;
    await(controller->importFromConnector(ThirdPartyProviderType::keepass));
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
    await(controller->importFromConnector(ThirdPartyProviderType::protonPass));
    EXPECT_EQ(ui->messages.last(), "import failed: Bad state: No element");
}

TEST_F(ExternalImportControllerTest, NothingRunsWhenTheScreenClosedDuringTheConfirmation) {
    start("standalone");
    keepass->items = {fullItem("Alpha")};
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
    test::spinUntil([this] { return controller->status().isConnected(ThirdPartyProviderType::keepass); });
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
    EXPECT_EQ(keepass->disconnects, 0);
    ui->confirm = true;
    await(controller->disconnectExternalSource(ThirdPartyProviderType::keepass));
    EXPECT_EQ(keepass->disconnects, 1);
    EXPECT_EQ(ui->asked, (QStringList{"disconnect KeePass", "disconnect KeePass"}));
    test::spinUntil([this] { return !controller->status().isConnected(ThirdPartyProviderType::keepass); });
}

TEST_F(ExternalImportControllerTest, ARegistryThatCannotBeBuiltIsTheStatusFailure) {
    start("standalone", ProviderOverride::withFactory(
                            externalConnectorsProvider, [](ProviderContainer&) -> ExternalConnectors* {
                                throw AppError(QStringLiteral("preferences_read_failed"));
                            }));
    EXPECT_EQ(controller->status().failureText, "Exception: preferences_read_failed");
}

namespace {

// The server vault of a generated account, on a fake server that keeps what the client creates
// and answers 500 to the create numbered failAt.
class ServerExternalImportTest : public test::VaultFixture {
protected:
    std::shared_ptr<VaultProfilesNotifier> profiles = std::make_shared<VaultProfilesNotifier>(storage);
    std::shared_ptr<VaultNotifier> vaultState =
        std::make_shared<VaultNotifier>(repo, database, profiles, std::make_shared<PlatformCredentialHooks>(),
                                        PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                                                 std::make_shared<PlatformCredentialCache>()},
                                        crypto, nullptr, clock);
    std::shared_ptr<test::FakeConnector> keepass =
        std::make_shared<test::FakeConnector>(ThirdPartyProviderType::keepass);
    ProviderContainer container{
        {ProviderOverride::withValue(SecureStorageProvider, storage),
         ProviderOverride::withValue(VaultStateProvider, vaultState),
         ProviderOverride::withValue(externalConnectorsProvider,
                                     std::make_shared<ExternalConnectors>(
                                         std::vector<std::shared_ptr<ExternalVaultConnector>>{keepass}))}};
    std::shared_ptr<FakeImportUi> ui = std::make_shared<FakeImportUi>();
    int created = 0;
    int failAt = -1;

    ServerExternalImportTest() {
        store->values.insert("vault_mode", "server");
        server.route("POST", "/api/ciphers", [this](const test::RecordedRequest& r) {
            if (created++ == failAt) {
                return test::FakeReply::json(500, {{"message", "disk full"}});
            }
            OrderedJson cipher = OrderedJson::parse(r.body.toStdString());
            cipher["id"] = QStringLiteral("new-%1").arg(created).toStdString();
            cipher["revisionDate"] = "2026-03-01T00:00:00.000Z";
            test::FakeReply reply;
            reply.body = QByteArray::fromStdString(cipher.dump());
            return reply;
        });
        for (int i = 1; i <= 6; ++i) {
            keepass->items << test::loginItem(QStringLiteral("k%1").arg(i),
                                              QStringLiteral("KeePass %1").arg(i));
        }
    }
};

} // namespace

TEST_F(ServerExternalImportTest, WithoutALoadedVaultTheFirstSaveFails) {
    ExternalImportController controller(container, ui);
    await(controller.importFromConnector(ThirdPartyProviderType::keepass));
    EXPECT_EQ(ui->messages.join("|").toStdString(), "import failed: Exception: vault_not_loaded");
    EXPECT_TRUE(requestsTo("POST", "/api/ciphers").empty());
}

TEST_F(ServerExternalImportTest, ASaveFailingAtTheFifthItemKeepsTheFourBefore) {
    await(vaultState->loadVault());
    failAt = 4;
    ExternalImportController controller(container, ui);
    await(controller.importFromConnector(ThirdPartyProviderType::keepass));
    ASSERT_EQ(ui->messages.size(), 1);
    EXPECT_TRUE(ui->messages[0].startsWith("import failed: ")) << ui->messages[0].toStdString();
    EXPECT_EQ(requestsTo("POST", "/api/ciphers").size(), 5u);
    // The account's six logins and the four created before the failure.
    EXPECT_EQ(vaultState->currentLoadedState()->items.size(), 10u);
    EXPECT_FALSE(controller.isSourceBusy(ThirdPartyProviderType::keepass));
}
