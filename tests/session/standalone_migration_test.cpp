#include "session/migration/migration_journal.h"
#include "session/migration/standalone_migration_notifier.h"
#include "session/migration/standalone_migration_service.h"

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "platform/clock_providers.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"
#include "platform/manual_clock.h"
#include "session/cache/local_database.h"
#include "session/sync/sync_response.h"
#include "session/vault/vault_repo.h"
#include "session/vault_mode.h"
#include "tests/support/await.h"
#include "tests/support/creates_kept.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/generated_vault.h"
#include "tests/support/listed_holder.h"
#include "tests/support/memory_secret_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kelvory::test {
namespace {

using nlohmann::json;

// A standalone vault on disk, a signed-in server account whose keys are in memory, and a fake
// server that keeps what it accepts. The server refuses the nth item or folder create when
// told to.
class Migration : public ::testing::Test, public CreatesKept {
public: // the case tables below arrange the world through these
    QTemporaryDir dir;
    FakeVaultServer server;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    GeneratedVault account = generateVault(0);
    std::shared_ptr<Crypto> crypto = std::make_shared<Crypto>();
    std::shared_ptr<StandaloneKeyStore> keys = std::make_shared<StandaloneKeyStore>();
    std::shared_ptr<StandaloneVaultDb> standalone =
        std::make_shared<StandaloneVaultDb>(clock, dir.filePath(QStringLiteral("standalone_vault.db")));
    std::shared_ptr<MigrationJournal> journal;
    std::shared_ptr<VaultRepo> repo;
    std::unique_ptr<ProviderContainer> container;

    Migration() {
        store->values.insert(QStringLiteral("access_token"), accessTokenFor(QStringLiteral("user-1")));
        store->values.insert(QStringLiteral("vault_mode"), QStringLiteral("standalone"));
        crypto->setMasterKey(account.masterKey);
        crypto->unlockUserKey(account.protectedKey);
        keys->install(crypto::secureRandomKey(32), crypto::secureRandomKey(32));
        serveCreatesOn(server, nlohmann::json::parse(account.reply.dump()));
        restart();
    }

    // As a new start of the app on the same files: the repository, the journal's handle and
    // the migration's notifier begin afresh (a cache of its own, since its key is random).
    void restart() {
        ++starts;
        journal = std::make_shared<MigrationJournal>(dir.filePath(QStringLiteral("standalone_migration.db")));
        auto cache =
            std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock,
                                            dir.filePath(QStringLiteral("vault_cache_%1.db").arg(starts)));
        repo = std::make_shared<VaultRepo>(
            test::holdersList(), storage, crypto, cache,
            [this] {
                HttpClientOptions o;
                o.baseUrl = server.baseUrl();
                return std::make_unique<HttpClient>(o);
            },
            clock);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(SecureStorageProvider, storage),
            ProviderOverride::withValue(CryptoProvider, crypto),
            ProviderOverride::withValue(VaultRepoProvider, repo),
            ProviderOverride::withValue(StandaloneKeyStoreProvider, keys),
            ProviderOverride::withValue(StandaloneVaultDbProvider, standalone),
            ProviderOverride::withValue(MigrationJournalProvider, journal),
        });
    }
    int starts = 0;

    void addFolder(const QString& id, const QString& name) {
        await(standalone->upsertFolderRow(VaultFolder{id, name}, *keys));
    }
    void addItem(VaultItem item) { await(standalone->upsertItemRow(std::move(item), *keys)); }
    void addLogins(int count, std::optional<QString> folder = std::nullopt) {
        for (int i = 1; i <= count; ++i) {
            VaultItem item = VaultItem::createNew(CipherType::login, DateTime::utcFromFields(2026, 1, 1));
            item.id = QStringLiteral("local-%1").arg(i);
            item.name = QStringLiteral("Login %1").arg(i);
            item.folderId = folder;
            item.login = ItemLogin{QStringLiteral("user%1").arg(i),
                                   QStringLiteral("pw%1").arg(i),
                                   std::nullopt,
                                   {QStringLiteral("https://site%1.example").arg(i)},
                                   std::nullopt};
            addItem(std::move(item));
        }
    }

    // Runs the notifier and records every state it publishes.
    std::vector<MigrationState> migrate() {
        auto notifier = container->read(StandaloneMigrationStateProvider);
        std::vector<MigrationState> seen;
        auto connection = QObject::connect(notifier.get(), &StandaloneMigrationNotifier::changed,
                                           [&] { seen.push_back(notifier->state()); });
        await(notifier->migrate());
        QObject::disconnect(connection);
        return seen;
    }
    std::optional<QString> vaultMode() { return await(container->read(vaultModeProvider)->value()); }

    QString decrypt(const json& value) const {
        return crypto->decryptString(QString::fromStdString(value.get<std::string>()))
            .value_or("(undecryptable)");
    }
    std::multiset<QString> acceptedNames() const {
        std::multiset<QString> names;
        for (const json& c : acceptedItems) {
            names.insert(decrypt(c.at("name")));
        }
        return names;
    }
    std::vector<std::pair<QString, QString>> standaloneContent() {
        std::vector<std::pair<QString, QString>> out;
        for (const VaultItem& item : await(standalone->readAllItems(*keys))) {
            out.emplace_back(item.id, item.folderId.value_or(QString()) + "|" + item.name);
        }
        return out;
    }
};

std::vector<std::pair<int, int>> progressOf(const std::vector<MigrationState>& states) {
    std::vector<std::pair<int, int>> out;
    for (const auto& s : states) {
        if (const auto* running = std::get_if<MigrationRunning>(&s); running && running->total > 0) {
            out.emplace_back(running->done, running->total);
        }
    }
    return out;
}

TEST_F(Migration, FoldersGoFirstThenEveryItemWithProgressAndTheModeBecomesServer) {
    addFolder(QStringLiteral("local-folder-work"), QStringLiteral("Work"));
    addFolder(QStringLiteral("local-folder-home"), QStringLiteral("Home"));
    VaultItem login = VaultItem::createNew(CipherType::login, DateTime::utcFromFields(2026, 1, 1));
    login.id = QStringLiteral("local-login");
    login.name = QStringLiteral("Mail");
    login.folderId = QStringLiteral("local-folder-work");
    login.login =
        ItemLogin{QStringLiteral("ann"),
                  QStringLiteral("s3cret"),
                  std::nullopt,
                  {QStringLiteral("https://mail.example"), QStringLiteral("https://webmail.example")},
                  DateTime::utcFromFields(2027, 1, 1)};
    login.fields = {
        CustomField{QStringLiteral("PIN"), QStringLiteral("1234"), CustomFieldType::hidden, std::nullopt}};
    addItem(login);
    VaultItem note = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
    note.id = QStringLiteral("local-note");
    note.name = QStringLiteral("Note");
    note.notes = QStringLiteral("remember");
    note.folderId = QStringLiteral("no-such-folder");
    addItem(note);
    VaultItem identity = VaultItem::createNew(CipherType::identity, DateTime::utcFromFields(2026, 1, 1));
    identity.id = QStringLiteral("local-identity");
    identity.name = QStringLiteral("Me");
    identity.identity = ItemIdentity{};
    identity.identity->firstName = QStringLiteral("Ann");
    identity.identity->address3 = QStringLiteral("Floor 3");
    addItem(identity);
    const auto before = standaloneContent();

    const auto states = migrate();

    EXPECT_EQ(progressOf(states), (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(states.back()));
    EXPECT_EQ(std::get<MigrationDone>(states.back()).total, 3);
    EXPECT_EQ(vaultMode(), QStringLiteral("server"));

    // Both folders exist on the server before the first item, and the item in "Work" points
    // at the server's id of "Work"; a folder the standalone vault does not have maps to none.
    ASSERT_EQ(folderNames.size(), 2U);
    const auto items = server.requestsTo(QStringLiteral("/api/ciphers"));
    const auto folders = server.requestsTo(QStringLiteral("/api/folders"));
    ASSERT_EQ(items.size(), 3U);
    // The server's vault is read first, to find what it holds already.
    ASSERT_EQ(server.requests().size(), 6U);
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/api/sync"));
    EXPECT_EQ(server.requests()[1].path, QStringLiteral("/api/folders"));
    EXPECT_EQ(server.requests()[2].path, QStringLiteral("/api/folders"));
    std::map<QString, json> byName;
    for (const json& c : acceptedItems) {
        byName[decrypt(c.at("name"))] = c;
    }
    ASSERT_EQ(byName.size(), 3U);
    const json& mail = byName.at("Mail");
    EXPECT_EQ(decrypt(json(folderNames.at(mail.at("folderId").get<std::string>()))), "Work");
    EXPECT_TRUE(byName.at("Note").at("folderId").is_null());
    EXPECT_EQ(byName.at("Note").at("type"), 2);
    EXPECT_EQ(byName.at("Note").at("secureNote"), json({{"type", 0}}));
    EXPECT_EQ(decrypt(byName.at("Me").at("identity").at("firstName")), "Ann");
    EXPECT_EQ(decrypt(byName.at("Me").at("identity").at("address3")), "Floor 3");
    EXPECT_EQ(mail.at("encryptedFor"), "user-1");
    EXPECT_EQ(decrypt(mail.at("login").at("password")), "s3cret");
    ASSERT_EQ(mail.at("login").at("uris").size(), 2U);
    for (const json& uri : mail.at("login").at("uris")) {
        EXPECT_TRUE(uri.at("match").is_null());
    }
    // Nothing of an item is lost on the way: custom fields and the third address line go along.
    ASSERT_EQ(mail.at("fields").size(), 1U);
    EXPECT_EQ(decrypt(mail.at("fields")[0].at("value")), "1234");
    // The standalone vault is only read.
    EXPECT_EQ(standaloneContent(), before);
}

TEST_F(Migration, ARunStoppedByARefusedItemResumesWithoutSendingAnyItemTwice) {
    addFolder(QStringLiteral("local-folder"), QStringLiteral("Shared"));
    addLogins(5, QStringLiteral("local-folder"));
    const auto before = standaloneContent();
    refuseItemAt = 3;

    const auto first = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationFailed>(first.back()));
    EXPECT_EQ(std::get<MigrationFailed>(first.back()).failure,
              (Failure{"bad_response", QStringLiteral("HTTP 500: {\"message\":\"refused\"}")}));
    EXPECT_EQ(progressOf(first), (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}}));
    EXPECT_EQ(acceptedItems.size(), 2U);
    EXPECT_EQ(vaultMode(), QStringLiteral("standalone"));
    EXPECT_EQ(standaloneContent(), before);

    // The re-run starts where the first one stopped: the folder is not made again and the two
    // items on the server are not sent again.
    const auto second = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(second.back()));
    EXPECT_EQ(progressOf(second), (std::vector<std::pair<int, int>>{{2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    EXPECT_EQ(folderPosts, 1);
    EXPECT_EQ(acceptedNames(),
              (std::multiset<QString>{"Login 1", "Login 2", "Login 3", "Login 4", "Login 5"}));
    for (const json& c : acceptedItems) {
        EXPECT_EQ(c.at("folderId"), "srv-folder-1");
    }
    EXPECT_EQ(vaultMode(), QStringLiteral("server"));
    EXPECT_EQ(standaloneContent(), before);

    // A finished run keeps its record: a second move sends nothing and says so.
    EXPECT_EQ(std::get<MigrationDone>(second.back()).alreadyThere, 2);
    store->values.insert(QStringLiteral("vault_mode"), QStringLiteral("standalone"));
    restart();
    const auto third = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(third.back()));
    EXPECT_EQ(std::get<MigrationDone>(third.back()).alreadyThere, 5);
    EXPECT_EQ(acceptedItems.size(), 5U);
    EXPECT_EQ(folderPosts, 1);
}

// What the server's vault holds is judged by content, as the imports judge an item already
// there: the same item is not sent again, one that only shares its name is, and so is one whose
// copy lies in the server's trash.
TEST_F(Migration, AnItemTheServerHoldsWithTheSameContentIsNotSentAgain) {
    addLogins(3);
    nlohmann::json reply = nlohmann::json::parse(account.reply.dump());
    const QString at = QStringLiteral("2026-01-02T03:04:05.000Z");
    struct Held {
        const char *id, *name, *user, *password, *uri;
        bool trashed;
    };
    for (const Held& h : {Held{"srv-a", "Login 1", "user1", "pw1", "https://site1.example", false},
                          Held{"srv-b", "Login 2", "user2", "changed", "https://site2.example", false},
                          Held{"srv-c", "Login 3", "user3", "pw3", "https://site3.example", true}}) {
        nlohmann::json cipher =
            nlohmann::json::parse(account.loginCipher(h.id, h.name, h.user, h.password, h.uri, at).dump());
        cipher["notes"] = nullptr; // as the standalone logins have none
        if (h.trashed) {
            cipher["deletedDate"] = "2026-01-03T00:00:00.000Z";
        }
        reply["ciphers"].push_back(cipher);
    }
    serveCreatesOn(server, reply);

    const auto states = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(states.back()));
    EXPECT_EQ(std::get<MigrationDone>(states.back()).alreadyThere, 1);
    EXPECT_EQ(progressOf(states), (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(acceptedNames(), (std::multiset<QString>{"Login 2", "Login 3"}));
}

// A move stopped at random points, by refused creates and by answers cut off after the server
// stored the item (the state a kill between the server's store and the journal leaves), then
// started again in a new process until it finishes, and then run once more: each item is on
// the server exactly once (two equal items of the vault twice), each folder once, and every
// failure tells how many items the server holds.
TEST_F(Migration, AMoveStoppedAtRandomPointsAndRunAgainLeavesEachItemOnTheServerOnce) {
    addFolder(QStringLiteral("f1"), QStringLiteral("Work"));
    addFolder(QStringLiteral("f2"), QStringLiteral("Home"));
    addLogins(8, QStringLiteral("f1"));
    for (const char* id : {"twin-1", "twin-2"}) {
        VaultItem twin = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
        twin.id = QString::fromLatin1(id);
        twin.name = QStringLiteral("Twin");
        twin.notes = QStringLiteral("same");
        twin.folderId = QStringLiteral("f2");
        addItem(twin);
    }
    std::multiset<QString> expected{"Twin", "Twin"};
    for (int i = 1; i <= 8; ++i) {
        expected.insert(QStringLiteral("Login %1").arg(i));
    }

    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        acceptedItems.clear();
        folderNames.clear();
        itemPosts = folderPosts = 0;
        await(journal->clear());
        store->values.insert(QStringLiteral("vault_mode"), QStringLiteral("standalone"));
        restart();

        bool finished = false;
        for (int round = 0; round < 12 && !finished; ++round) {
            refuseItemAt = refuseFolderAt = cutItemAt = 0;
            const int ahead = std::uniform_int_distribution<int>(1, 4)(random);
            bool cut = false;
            if (round < 4) {
                // A folder can be refused only while one is still to be made.
                switch (std::uniform_int_distribution<int>(0, round == 0 ? 2 : 1)(random)) {
                case 0:
                    cutItemAt = itemPosts + ahead;
                    cut = true;
                    break;
                case 1:
                    refuseItemAt = itemPosts + ahead;
                    break;
                default:
                    refuseFolderAt = folderPosts + 1;
                    break;
                }
            }
            const auto states = migrate();
            finished = std::holds_alternative<MigrationDone>(states.back());
            if (const auto* failed = std::get_if<MigrationFailed>(&states.back())) {
                ASSERT_TRUE(failed->itemsOnServer.has_value());
                EXPECT_EQ(*failed->itemsOnServer, int(acceptedItems.size()) - (cut ? 1 : 0));
            }
            restart();
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(acceptedNames(), expected);
        std::multiset<QString> folders;
        for (const auto& [id, name] : folderNames) {
            folders.insert(decrypt(json(name)));
        }
        EXPECT_EQ(folders, (std::multiset<QString>{"Home", "Work"}));

        // A second move after the finished one sends nothing and says so.
        const int posts = itemPosts + folderPosts;
        store->values.insert(QStringLiteral("vault_mode"), QStringLiteral("standalone"));
        const auto again = migrate();
        ASSERT_TRUE(std::holds_alternative<MigrationDone>(again.back()));
        EXPECT_EQ(std::get<MigrationDone>(again.back()).alreadyThere, 10);
        EXPECT_EQ(itemPosts + folderPosts, posts);
        EXPECT_EQ(acceptedNames(), expected);
    }
}

TEST_F(Migration, ARefusedFolderStopsTheRunBeforeAnyItemAndTheRerunMakesOnlyTheMissingFolder) {
    addFolder(QStringLiteral("f1"), QStringLiteral("One"));
    addFolder(QStringLiteral("f2"), QStringLiteral("Two"));
    addLogins(1, QStringLiteral("f2"));
    refuseFolderAt = 2;

    const auto first = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationFailed>(first.back()));
    EXPECT_EQ(itemPosts, 0);

    const auto second = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(second.back()));
    EXPECT_EQ(folderPosts, 3);
    EXPECT_EQ(folderNames.size(), 2U);
    ASSERT_EQ(acceptedItems.size(), 1U);
    EXPECT_EQ(decrypt(json(folderNames.at(acceptedItems[0].at("folderId").get<std::string>()))), "Two");
}

TEST_F(Migration, ARecordLeftForAnotherAccountIsNotReused) {
    addLogins(3);
    refuseItemAt = 2;
    migrate();
    ASSERT_EQ(acceptedItems.size(), 1U);

    // Signed in to another account now: its server has none of the items yet.
    store->values.insert(QStringLiteral("access_token"), accessTokenFor(QStringLiteral("user-2")));
    acceptedItems.clear();
    const auto states = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(states.back()));
    EXPECT_EQ(acceptedNames(), (std::multiset<QString>{"Login 1", "Login 2", "Login 3"}));
}

// A record names the server of its account: the same subject on another server is another
// account. A record kept before the labels named the server is its subject's on the server
// configured now.
TEST_F(Migration, ARecordIsResumedOnlyByTheAccountOfItsServer) {
    struct Case {
        const char* recordedFor;
        const char* resumedBy;
        bool kept;
    };
    const std::vector<Case> cases{
        {"server:https://a.example sub:user-1", "server:https://a.example sub:user-1", true},
        {"server:https://a.example sub:user-1", "server:https://b.example sub:user-1", false},
        {"sub:user-1", "server:https://a.example sub:user-1", true},
        {"sub:user-1", "server:https://a.example sub:user-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recordedFor) + " -> " + c.resumedBy);
        await(journal->clear());
        await(journal->resume(QString::fromUtf8(c.recordedFor)));
        await(journal->recordItem(QStringLiteral("local-1"), QStringLiteral("srv-1")));
        EXPECT_EQ(await(journal->resume(QString::fromUtf8(c.resumedBy))).items.size(), c.kept ? 1 : 0);
    }
}

TEST_F(Migration, WhatCannotStartLeavesTheServerAndTheModeAlone) {
    struct Case {
        const char* what;
        std::function<void(Migration&)> arrange;
        QString message;
    };
    const std::vector<Case> cases{
        {"server account locked", [](Migration& m) { m.crypto->wipeKeys(); }, "vault_not_unlocked"},
        {"signed out", [](Migration& m) { m.store->values.remove("access_token"); }, "not_authenticated"},
        // Last: the standalone keys do not come back.
        {"standalone vault locked", [](Migration& m) { m.keys->wipe(); }, "vault_locked"},
    };
    addLogins(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        const auto states = migrate();
        ASSERT_TRUE(std::holds_alternative<MigrationFailed>(states.back()));
        EXPECT_EQ(std::get<MigrationFailed>(states.back()).failure.code, c.message);
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(vaultMode(), QStringLiteral("standalone"));
        // Back to a signed-in, unlocked account for the next case.
        crypto->setMasterKey(account.masterKey);
        crypto->unlockUserKey(account.protectedKey);
        store->values.insert(QStringLiteral("access_token"), accessTokenFor(QStringLiteral("user-1")));
        container->invalidate(vaultModeProvider);
    }
}

TEST_F(Migration, RowsThatDoNotDecryptStayBehindAndAreCounted) {
    addLogins(2);
    StandaloneKeyStore otherKeys;
    otherKeys.install(crypto::secureRandomKey(32), crypto::secureRandomKey(32));
    VaultItem stray = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
    stray.id = QStringLiteral("stray");
    stray.name = QStringLiteral("Stray");
    await(standalone->upsertItemRow(stray, otherKeys));

    const auto states = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(states.back()));
    EXPECT_EQ(std::get<MigrationDone>(states.back()).total, 2);
    EXPECT_EQ(std::get<MigrationDone>(states.back()).unreadable, 1);
    EXPECT_EQ(acceptedItems.size(), 2U);
}

TEST_F(Migration, AnEmptyVaultSendsNothingAndStillSwitchesToServer) {
    const auto states = migrate();
    ASSERT_TRUE(std::holds_alternative<MigrationDone>(states.back()));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(vaultMode(), QStringLiteral("server"));
}

} // namespace
} // namespace kelvory::test
