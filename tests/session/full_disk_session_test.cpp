// The session's writes to the secure store on a real full disk and a real read-only disk: a new
// server address is refused in words with the old one in force and stored, a sync that brings
// the profile key the store already holds completes without touching the file, and a sign-in
// whose tokens cannot be stored does not call itself signed in. Each leaves the store whole, and
// it reads again once the disk is writable.
#include "core/crypto.h"
#include "core/db_crypto.h"
#include "platform/crypto/secure_random.h"
#include "platform/encrypted_file_secret_store.h"
#include "platform/http_client.h"
#include "platform/manual_clock.h"
#include "session/auth/auth_notifier.h"
#include "session/cache/local_database.h"
#include "session/server/server_config.h"
#include "session/vault/vault_repo.h"

#include "tests/session/account_fixture.h"
#include "tests/support/failures.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/generated_vault.h"
#include "tests/support/listed_holder.h"
#include "tests/support/tmpfs_disk.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so two equal results
// prove an unchanged store only if the first was not empty.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The store of files on the small disk and what reads it after a restart.
struct StoreOnDisk {
    TmpfsDisk disk;
    // Shared by every store opened here: a later one needs the same keyring to read what an
    // earlier one wrote.
    std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
    // Initialised from the disk, which therefore has to be declared first.
    QString path = disk.filePath(QStringLiteral("secure_store.bin"));

    // Gives a new store object over the same file on each call, so a read through it cannot be
    // answered from the memory of the one that wrote.
    std::shared_ptr<EncryptedFileSecretStore> open() const {
        return std::make_shared<EncryptedFileSecretStore>(keyring, path);
    }
    QString readAfterRestart(const QString& key) const { return await(open()->read(key)).value; }
};

// Passing the class itself to the base template gives this suite its own instantiation, and with
// it static state not shared with other suites.
class FullDiskSession : public PeerAccountSuite<FullDiskSession> {
public:
    static constexpr const char* kEmail = "ada@example.com";
    static constexpr const char* kPassword = "a long pass phrase";
};

} // namespace

TEST(FullDiskServerConfig, ANewAddressThatCannotBeStoredIsRefusedAndTheOldOneStaysInForceAndOnDisk) {
    // Where the small disk is not available the body ends here and checks nothing.
    if (!onSmallDisk()) {
        return;
    }
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "a full disk" : "a read-only disk");
        // A new disk for each pass, so the full one leaves nothing behind for the read-only one.
        StoreOnDisk on;
        const auto storage = std::make_shared<SecureStorage>(on.open());
        // Written while there is still room, and loaded by ready() below: the old addresses are
        // then both on disk and in force before the save is tried.
        await(storage->writeServerUrls(QStringLiteral("https://old.example"),
                                       QStringLiteral("https://out.example")));
        const auto config = std::make_shared<ServerConfigNotifier>(storage);
        await(config->ready());
        const QByteArray before = bytesOf(on.path);

        if (full) {
            on.disk.fill();
        } else {
            on.disk.makeReadOnly();
        }
        // The save must throw, and the code tells the two causes apart.
        EXPECT_EQ(failureOf([&] {
                      await(config->saveServerConfig(QStringLiteral("https://new.example"),
                                                     QStringLiteral("https://new-out.example")));
                  }).code,
                  full ? "disk_full" : "read_only_place");
        ASSERT_TRUE(config->value());
        EXPECT_EQ(config->value()->internalUrl, "https://old.example") << "the old address stays in force";
        EXPECT_EQ(config->value()->externalUrl, "https://out.example");
        // Byte equality is stricter than reading the values back: it also rules out a partly
        // written or rewritten file.
        EXPECT_EQ(bytesOf(on.path), before);

        if (full) {
            on.disk.freeSpace();
        } else {
            on.disk.makeWritable();
        }
        // Read through a newly opened store, as after a restart, which also shows that the file
        // can still be decrypted.
        EXPECT_EQ(on.readAfterRestart(QStringLiteral("server_internal_url")), "https://old.example");
        EXPECT_EQ(on.readAfterRestart(QStringLiteral("server_external_url")), "https://out.example");
    }
}

TEST(FullDiskSync, ASyncOnAFullDiskLeavesTheStoreWholeWithTheTokensAndTheKeys) {
    if (!onSmallDisk()) {
        return;
    }
    StoreOnDisk on;
    QTemporaryDir cacheDir; // the cache is not on the full disk: this is the store's test
    FakeVaultServer server;
    const GeneratedVault vault = generateVault(3);
    FakeReply reply;
    reply.body = QByteArray::fromStdString(vault.reply.dump());
    server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), reply);

    const auto storage = std::make_shared<SecureStorage>(on.open());
    await(storage->saveTokens(QStringLiteral("token-1"), QStringLiteral("refresh-1")));
    // The same protected key that the generated vault goes with, so the sync finds it already
    // stored and has no reason to write.
    await(storage->writeVaultProfileKey(vault.protectedKey));
    await(storage->writeDbEncryptionKeyOrFail(QStringLiteral("cache key")));
    const auto clock = std::make_shared<ManualClock>();
    const auto crypto = std::make_shared<Crypto>();
    // The master key comes first, because it is what opens the protected user key on the next
    // line.
    crypto->setMasterKey(vault.masterKey);
    crypto->unlockUserKey(vault.protectedKey);
    const auto database = std::make_shared<LocalDatabase>(
        std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock,
        cacheDir.filePath(QStringLiteral("vault_cache.db")), storage, storage);
    const QString baseUrl = server.baseUrl();
    const auto repo = std::make_shared<VaultRepo>(
        holdersList(), storage, crypto, database,
        [baseUrl] {
            HttpClientOptions o;
            o.baseUrl = baseUrl;
            o.connectTimeoutMs = 2000;
            o.receiveTimeoutMs = 5000;
            return std::make_unique<HttpClient>(o);
        },
        clock, nullptr, clock);
    // Taken after the last setup write and before the disk is filled, so a difference later can
    // only come from the sync.
    const QByteArray before = bytesOf(on.path);

    on.disk.fill();
    const SyncResult synced = await(repo->sync());
    // The three generated entries arrive although the store's disk has no room left.
    EXPECT_EQ(synced.entries.size(), 3);
    EXPECT_EQ(bytesOf(on.path), before) << "the unchanged profile key is not written again";

    on.disk.freeSpace();
    EXPECT_EQ(on.readAfterRestart(QStringLiteral("access_token")), "token-1");
    EXPECT_EQ(on.readAfterRestart(QStringLiteral("vault_profile_key")), vault.protectedKey);
    EXPECT_EQ(on.readAfterRestart(QStringLiteral("db_encryption_key")), "cache key");
}

TEST_F(FullDiskSession, ASignInWhoseTokensCannotBeStoredFailsAndTheStoreStaysWholeForTheNextOne) {
    if (!onSmallDisk()) {
        return;
    }
    StoreOnDisk on;
    AccountWorld w(*s_account, nullptr, {}, {}, on.open());
    auto auth = w.c().read(AuthStateProvider);
    await(auth->ready());
    const QByteArray before = bytesOf(on.path);
    // Guards the later comparison: a missing file would read as empty both times and make it pass
    // for nothing.
    ASSERT_FALSE(before.isEmpty());

    on.disk.fill();
    // The failure does not come out of login() as an exception; it is found in the state
    // afterwards.
    await(auth->login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword), false));
    const auto* failed = std::get_if<AuthErrorState>(&*auth->state());
    ASSERT_TRUE(failed) << "not signed in without its tokens";
    EXPECT_EQ(failed->failure.code, "disk_full") << "the sign-in page names the full disk";
    EXPECT_EQ(bytesOf(on.path), before);

    on.disk.freeSpace();
    EXPECT_EQ(on.readAfterRestart(QStringLiteral("server_internal_url")), w.server->baseUrl());
    // The same notifier is used again without a restart, so the failed attempt must not have left
    // it stuck in its error state.
    await(auth->login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword), false));
    EXPECT_TRUE(std::holds_alternative<SignedInState>(*auth->state()));
    // Being signed in is not enough: the token has to be on disk for a store opened afresh.
    EXPECT_FALSE(on.readAfterRestart(QStringLiteral("access_token")).isEmpty());
}
