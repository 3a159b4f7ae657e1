#include "exchange/vault_access/import_target.h"
#include "platform/clock_providers.h"
#include "platform/crypto/secure_random.h"
#include "platform/manual_clock.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"

#include "tests/core/standalone_fixture.h"
#include "tests/proton/gpg_home.h"
#include "tests/proton/proton_rig.h"
#include "tests/session/vault_fixture.h"
#include "tests/support/await.h"
#include "tests/support/listed_holder.h"

#include <gtest/gtest.h>

namespace kelvory {
namespace {

using test::await;

// A Proton Pass account on the fake service: a Curve25519 key made by gpg with the
// passphrase Python's bcrypt derives, one share whose key gpg encrypted to it, and a login
// and a note sealed by the Python peer.
void serveAccount(test::FakeProtonApi& api, test::GpgHome& gpg) {
    const char* keySalt = "AAECAwQFBgcICQoLDA0ODw==";
    const QString passphrase = QString::fromStdString(
        test::runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("key-passphrase")},
                      {{"password", api.password.toStdString()}, {"keySalt", keySalt}})["passphrase"]);
    const QString address = QStringLiteral("import@proton.test");
    gpg.makeKey(address, false, passphrase);
    api.keys = {{{"ID", "k"},
                 {"Primary", 1},
                 {"PrivateKey", gpg.armoredSecretKey(address, passphrase).toStdString()}}};
    api.keySalts = {{{"ID", "k"}, {"KeySalt", keySalt}}};
    const QByteArray shareKey = crypto::secureRandomBytes(32);
    const auto sealed = test::runPeer(
        QStringLiteral("proton_peer.py"), {QStringLiteral("seal-items")},
        {{"shareKey", shareKey.toHex().toStdString()},
         {"items",
          {{{"name", "Bank"},
            {"login", {{"username", "ann"}, {"password", "pw-bank"}, {"urls", {"https://bank.test"}}}}},
           {{"name", "Diary"}, {"note", "dear diary"}}}}})["data"];
    api.addShare(QStringLiteral("share-1"),
                 {{{"KeyRotation", 1}, {"Key", test::b64(gpg.encrypt(shareKey, {address}))}}},
                 {{{"ItemID", "p1"}, {"KeyRotation", 1}, {"Data", sealed[0]}},
                  {{"ItemID", "p2"}, {"KeyRotation", 1}, {"Data", sealed[1]}}});
}

// The import's copy of a fetched item: a new id, the rest as fetched.
QCoro::Task<> importAll(ProviderContainer& container, QList<VaultItem> items) {
    const std::shared_ptr<ImportTarget> target = co_await currentImportTarget(container);
    for (VaultItem item : items) {
        item.id.clear();
        co_await target->createItem(std::move(item));
    }
}

class ProtonIntoStandalone : public test::PrivateAppDirs {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::MemorySecretStore> vaultStore = std::make_shared<test::MemorySecretStore>();
    std::unique_ptr<ProviderContainer> container;

    void SetUp() override {
        PrivateAppDirs::SetUp();
        vaultStore->values.insert("vault_mode", "standalone");
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(vaultStore)));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        test::installRandomKeys(*container->read(StandaloneKeyStoreProvider));
        await(container->read(StandaloneVaultControllerProvider)->loadStandaloneVault());
    }
};

TEST_F(ProtonIntoStandalone, ASignedInAccountsLoginAndNoteLandInTheStandaloneVault) {
    test::ProtonRig rig;
    test::GpgHome gpg;
    serveAccount(rig.api, gpg);
    await(rig.connector->protonSrpLogin(rig.api.email, rig.api.password));
    await(importAll(*container, await(rig.connector->fetchItems())));

    auto vault = container->read(StandaloneVaultControllerProvider);
    await(vault->loadAllItems());
    const auto loaded = std::get<StandaloneVaultLoaded>(vault->state());
    ASSERT_EQ(loaded.items.size(), 2u);
    std::map<QString, VaultItem> byName;
    for (const auto& item : loaded.items) {
        byName[item->name] = *item;
    }
    EXPECT_EQ(byName["Bank"].type, CipherType::login);
    EXPECT_EQ(byName["Bank"].login->password, QStringLiteral("pw-bank"));
    EXPECT_EQ(byName["Bank"].login->uris, QStringList{"https://bank.test"});
    EXPECT_NE(byName["Bank"].id, QStringLiteral("p1"));
    EXPECT_EQ(byName["Diary"].type, CipherType::secureNote);
    EXPECT_EQ(byName["Diary"].notes, QStringLiteral("dear diary"));
}

class ProtonIntoServer : public test::VaultFixture {
protected:
    std::shared_ptr<VaultProfilesNotifier> profiles = std::make_shared<VaultProfilesNotifier>(storage);
    std::shared_ptr<VaultNotifier> vaultState = std::make_shared<VaultNotifier>(
        test::holdersList(), repo, database, profiles, std::make_shared<PlatformCredentialHooks>(),
        PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                 std::make_shared<PlatformCredentialCache>()},
        crypto, nullptr, clock);
    ProviderContainer container{{ProviderOverride::withValue(SecureStorageProvider, storage),
                                 ProviderOverride::withValue(VaultStateProvider, vaultState)}};
    int created = 0;

    ProtonIntoServer() {
        store->values.insert("vault_mode", "server");
        server.route("POST", "/api/ciphers", [this](const test::RecordedRequest& r) {
            OrderedJson cipher = OrderedJson::parse(r.body.toStdString());
            cipher["id"] = QStringLiteral("new-%1").arg(++created).toStdString();
            cipher["revisionDate"] = "2026-03-01T00:00:00.000Z";
            test::FakeReply reply;
            reply.body = QByteArray::fromStdString(cipher.dump());
            return reply;
        });
    }
};

TEST_F(ProtonIntoServer, ASignedInAccountsLoginAndNoteAreCreatedOnTheVaultServer) {
    await(vaultState->loadVault());
    test::ProtonRig rig;
    test::GpgHome gpg;
    serveAccount(rig.api, gpg);
    await(rig.connector->protonSrpLogin(rig.api.email, rig.api.password));
    await(importAll(container, await(rig.connector->fetchItems())));

    const auto posts = requestsTo("POST", "/api/ciphers");
    ASSERT_EQ(posts.size(), 2u);
    const auto s = vaultState->currentLoadedState();
    const VaultItem* bank = s->items.find("new-1");
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->name, QStringLiteral("Bank"));
    EXPECT_EQ(bank->login->username, QStringLiteral("ann"));
    EXPECT_EQ(crypto->decryptString(QString::fromStdString(posts[1].json()["name"].get<std::string>())),
              QStringLiteral("Diary"));
}

} // namespace
} // namespace kelvory
