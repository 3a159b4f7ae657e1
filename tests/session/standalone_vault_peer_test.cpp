// The standalone vault against an independent implementation (tests/peers/standalone_vault_peer.py,
// Debian's python3 with python3-cryptography and python3-argon2).
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/peer_process.h"

#include "platform/clock_providers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

// The non-ASCII letters take two bytes each in UTF-8, so app and peer agree on the derived key
// only if both encode the password the same way.
const QString kPassword = QStringLiteral("Ünïcode master passphrase");

nlohmann::json runPeer(const QStringList& args) {
    return test::runPeer(QStringLiteral("standalone_vault_peer.py"), args);
}

class StandaloneVaultPeerTest : public test::PrivateAppDirs {
protected:
    // Shared with the SecureStorage built in SetUp, so a test can read the salt and verifier the
    // app stored, or seed them before the first unlock.
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::unique_ptr<ProviderContainer> container;

    void SetUp() override {
        // gtest calls just the most derived SetUp, so the base one has to be called by hand, and
        // before anything opens a vault.
        PrivateAppDirs::SetUp();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store))});
    }
    StandaloneVaultController& controller() { return *container->read(StandaloneVaultControllerProvider); }
    StandaloneUnlockNotifier& unlocker() { return *container->read(StandaloneUnlockNotifierProvider); }
    // Returns a copy of the current state, so indexes taken from one call may be stale after the
    // next save or delete. std::get throws if the vault is not in the loaded state.
    StandaloneVaultLoaded loaded() { return std::get<StandaloneVaultLoaded>(controller().state()); }
};

// SQLite can hold recent rows in its side files until a checkpoint, so a search of the main file
// alone could miss plain text. A side file that does not exist fails to open and is skipped.
QByteArray allDatabaseBytes() {
    QByteArray all;
    for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
        QFile f(standaloneDbPath() + QString::fromLatin1(suffix));
        if (f.open(QIODevice::ReadOnly)) {
            all += f.readAll();
        }
    }
    return all;
}

} // namespace

TEST_F(StandaloneVaultPeerTest, ThePeerDecryptsWhatWeWroteAndTheFileHoldsNoPlainText) {
    await(unlocker().createStandaloneVault(kPassword));
    ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
    await(controller().createStandaloneFolder(QStringLiteral("Hidden folder name")));
    // The item takes its folder id from the loaded state, so the folder has to be saved first.
    await(controller().saveStandaloneItem(test::loginItem(
        QString(), QStringLiteral("Bank"), QStringLiteral("Tr0ub4dor-unique-pw"), loaded().folders[0].id)));
    await(controller().saveStandaloneItem(
        test::noteItem(QString(), QStringLiteral("Diary"), QStringLiteral("my-unique-secret-note"))));
    // The list runs newest first, so index 0 is Diary and not Bank. Its text is searched for below
    // as well: a deleted note must leave no plain text behind.
    await(controller().deleteStandaloneItem(loaded().items[0]->id)); // the note, deleted again
    await(controller().saveStandaloneItem(
        test::noteItem(QString(), QStringLiteral("Kept"), QStringLiteral("second-unique-secret-note"))));

    const nlohmann::json out = runPeer(
        {QStringLiteral("read"), standaloneDbPath(), kPassword, store->values.value("standalone_salt")});
    ASSERT_TRUE(out.is_object());
    // The peer is given the password and salt but not the verifier, so a match shows that both
    // sides derive the same value.
    EXPECT_EQ(QString::fromStdString(out["verifier"].get<std::string>()),
              store->values.value("standalone_verifier"));
    EXPECT_EQ(out["user_version"], 2);
    // Three saves less one delete leave two rows, newest first: Kept at 0, Bank at 1.
    ASSERT_EQ(out["items"].size(), 2u);
    const auto& kept = out["items"][0];
    EXPECT_EQ(kept["item"]["name"], "Kept");
    EXPECT_EQ(kept["item"]["notes"], "second-unique-secret-note");
    EXPECT_EQ(kept["type"], 1);
    EXPECT_EQ(kept["name_lower"], "");
    const auto& bank = out["items"][1];
    EXPECT_EQ(bank["item"]["login"]["password"], "Tr0ub4dor-unique-pw");
    EXPECT_EQ(bank["folder_id"], bank["item"]["folderId"]);
    EXPECT_EQ(out["folders"][0]["name"], "Hidden folder name");

    const QByteArray bytes = allDatabaseBytes();
    // With no bytes read, every search below would pass without proving anything.
    ASSERT_FALSE(bytes.isEmpty());
    for (const char* secret : {"Tr0ub4dor-unique-pw", "my-unique-secret-note", "second-unique-secret-note",
                               "Hidden folder name", "user-Bank", "kept", "bank"}) {
        EXPECT_FALSE(bytes.contains(secret)) << secret;
    }
    EXPECT_FALSE(bytes.contains(kPassword.toUtf8()));
}

TEST_F(StandaloneVaultPeerTest, AVersionOneFileWrittenByThePeerIsUpgradedAndBackfilled) {
    QDir().mkpath(app_paths::appDataDir());
    const QString salt = newStandaloneSalt();
    const QString spec = dir.filePath(QStringLiteral("spec.json"));
    {
        // The block ends the life of the QFile, which flushes and closes it before the peer opens
        // the spec.
        QFile f(spec);
        f.open(QIODevice::WriteOnly);
        f.write(R"({"items": [
          {"id": "p1", "type": 0, "name": "Peer Login", "folderId": "pf", "favorite": true,
           "login": {"username": "peer", "password": "peer-pw", "uris": ["https://peer.example"]}},
          {"id": "p2", "type": 2, "name": "Peer Card", "card": {"number": "4111111111111111"}}],
          "folders": [{"id": "pf", "name": "Peer Folder"}]})");
    }
    const nlohmann::json written =
        runPeer({QStringLiteral("write"), standaloneDbPath(), kPassword, salt, spec, QStringLiteral("1")});
    const QString verifier = QString::fromStdString(written["verifier"].get<std::string>());
    // The salt and verifier must be the ones the peer wrote the file with, or the unlock below
    // would not accept the password.
    store->values = {
        {"standalone_salt", salt}, {"standalone_verifier", verifier}, {"vault_mode", "standalone"}};

    await(unlocker().unlockStandaloneVault(kPassword));
    ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
    ASSERT_EQ(loaded().items.size(), 2);
    EXPECT_EQ(loaded().items[0]->name, "Peer Card"); // written last by the peer
    EXPECT_EQ(loaded().items[1]->login->password, "peer-pw");
    EXPECT_EQ(loaded().folders[0].name, "Peer Folder");
    controller().setStandaloneTypeFilter(CipherType::card);
    EXPECT_EQ(loaded().filteredStandaloneItems().size(), 1);
    await(controller().saveStandaloneItem(test::loginItem(QString(), QStringLiteral("Ours"))));

    const nlohmann::json out = runPeer({QStringLiteral("read"), standaloneDbPath(), kPassword, salt});
    EXPECT_EQ(out["user_version"], 2);
    ASSERT_EQ(out["items"].size(), 3u);
    EXPECT_EQ(out["items"][0]["item"]["name"], "Ours");
    for (const auto& row : out["items"]) {
        // The two rows from the version 1 file must be marked as well as the one saved after the
        // upgrade.
        EXPECT_EQ(row["meta_ready"], 1) << row["id"];
    }
    // Newest first again: Ours at 0, p2 (the card, type 2) at 1, and p1 with its favorite flag and
    // folder at 2.
    EXPECT_EQ(out["items"][1]["type"], 2);
    EXPECT_EQ(out["items"][2]["favorite"], 1);
    EXPECT_EQ(out["items"][2]["folder_id"], "pf");
    EXPECT_EQ(out["items"][2]["name_lower"], "");
    bool sawIndex = false;
    for (const auto& sql : out["schema"]) {
        // The schema text is compared exactly, so even a change of spacing in the index statement
        // fails here.
        sawIndex = sawIndex || sql == "CREATE INDEX idx_items_updated ON items(updated_at DESC)";
    }
    EXPECT_TRUE(sawIndex);
}
