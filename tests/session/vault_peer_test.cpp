// A whole account against an independent server side (tests/peers/vault_builder.py on
// python3-cryptography): its sync reply read, unlocked and decrypted on both paths, the
// cipher requests built here opened and checked there, and attachment files both ways.
#include "core/attachment_crypto.h"
#include "core/cipher_batch_decryption.h"
#include "core/cipher_decryption.h"
#include "core/cipher_request.h"
#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/jwt.h"
#include "core/key_derivation.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"
#include "platform/manual_clock.h"
#include "session/cache/local_database.h"
#include "session/sync/sync_response.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "tests/session/peer_item.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/listed_holder.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>

using namespace kelvory;
using nlohmann::json;

namespace {

// The first argument of each run picks what the script does, from building the vault to opening a
// single file, and any further input goes to it as JSON.
const QString kPeer = QStringLiteral("vault_builder.py");
// More than one background batch.
constexpr int kFillerItems = 55;

// A value that is not a string makes get throw, so a misshapen peer answer fails the test and is
// not compared as empty text.
QString qs(const json& j) {
    return QString::fromStdString(j.get<std::string>());
}

// The text must be valid base64, because the decoded result is dereferenced straight away.
QByteArray base64(const json& j) {
    return *codec::base64Decode(qs(j));
}

// One peer vault, unlocked here as the app would unlock it.
struct PeerVault {
    // Everything the peer printed: the account, the sync reply as text, the expected plaintext and
    // the attachment files. Some tests hand it back whole as "vault", so the peer works on the
    // same account again.
    json made;
    // Keeps the keys of each object in the order the server wrote them. rawCipher returns
    // references into it, so they last only as long as this struct.
    OrderedJson reply;
    SyncResponse sync;
    Crypto store;

    // The steps follow the chain of keys: the password and email give the master key, that opens
    // the user key from the profile, and then the private key and organisation keys are loaded.
    // Another order would leave a step without the key it depends on.
    PeerVault() {
        made = test::runPeer(kPeer, {"make-vault", QString::number(kFillerItems)});
        // The reply travels as a string inside the peer's output because plain json sorts object
        // keys. Parsing the text separately with the ordered type keeps the server's own order.
        reply = OrderedJson::parse(made.at("replyText").get<std::string>());
        sync = parseSyncResponse(reply);
        const json& account = made.at("account");
        const PreloginResponse params{.kdf = account.at("kdf").get<int>(),
                                      .kdfIterations = account.at("kdfIterations").get<int>()};
        store.setMasterKey(test::runTask(
            deriveMasterKey(QByteArray::fromStdString(account.at("email").get<std::string>()), params,
                            SecureBytes::fromString(account.at("password").get<std::string>()))));
        store.unlockUserKey(*sync.profile.key);
        QList<std::pair<QString, QString>> orgKeys;
        for (const SyncOrganization& o : sync.profile.organizations) {
            // An organisation without a key is still passed on, with an empty string in place of
            // the key.
            orgKeys.append({o.id, o.key.value_or(QString())});
        }
        store.loadOrgKeys(sync.profile.privateKey, orgKeys);
    }

    // The index is a position in the reply. Callers use the same index for sync.ciphers, which
    // relies on the parser keeping the order and dropping no cipher.
    const OrderedJson& rawCipher(qsizetype index) const { return reply.at("Ciphers").at(index); }
};

} // namespace

TEST(VaultPeer, AnIndependentServersReplyDecryptsOnBothPathsToItsPlaintext) {
    PeerVault v;
    ASSERT_TRUE(v.store.isUnlocked());
    ASSERT_TRUE(v.store.hasOrgKey("org-1") && v.store.hasOrgKey("org-2"));

    for (const json& f : v.made.at("folders")) {
        // Entries are matched by id, so the order of the parsed folders does not matter.
        const auto it = std::find_if(v.sync.folders.begin(), v.sync.folders.end(), matchesId(qs(f.at("id"))));
        ASSERT_NE(it, v.sync.folders.end());
        EXPECT_EQ(v.store.decryptString(it->name), qs(f.at("name")));
    }
    for (const json& c : v.made.at("collections")) {
        const auto it =
            std::find_if(v.sync.collections.begin(), v.sync.collections.end(), matchesId(qs(c.at("id"))));
        ASSERT_NE(it, v.sync.collections.end());
        EXPECT_EQ(it->organizationId, qs(c.at("organizationId")));
        // Collection names are encrypted for their organisation, so the id picks the key, whereas
        // the folder names above are opened by decryptString without one.
        EXPECT_EQ(v.store.decryptWithOrgKey(it->name, it->organizationId), qs(c.at("name")));
    }

    const json& expected = v.made.at("expected");
    // From here on ciphers and expected items are paired by index, so a difference in length has
    // to stop the test before the loops.
    ASSERT_EQ(v.sync.ciphers.size(), static_cast<qsizetype>(expected.size()));
    std::vector<OrderedJson> raw;
    for (qsizetype i = 0; i < v.sync.ciphers.size(); ++i) {
        // The background path starts from the raw JSON of each cipher, while the foreground path
        // takes the parsed SyncCipher.
        raw.push_back(v.rawCipher(i));
    }
    std::size_t batches = 0;
    const std::vector<OrderedJson> maps = test::runTask(decryptCiphersInBackground(
        *v.store.workerKeySnapshot(), raw, [&](std::size_t, std::size_t) { ++batches; }));
    // This count depends on kFillerItems and on the batch size of the background decryption. A
    // change to either may need a new number here.
    EXPECT_EQ(batches, 2u);
    // The results are expected in the order of the input, so maps[i] belongs to cipher i below.
    ASSERT_EQ(maps.size(), expected.size());

    for (qsizetype i = 0; i < v.sync.ciphers.size(); ++i) {
        const SyncCipher& cipher = v.sync.ciphers[i];
        const json& want = expected[static_cast<std::size_t>(i)];
        // Both paths are held against the same expected item, so they must also agree with each
        // other in all that expectSameItem compares.
        const auto foreground = v.store.decryptCipher(cipher);
        ASSERT_TRUE(foreground.has_value()) << want["id"];
        test::expectSameItem(test::peerFormOf(*foreground), want, "foreground");
        // The decrypted map is joined with the parsed cipher to give a full item.
        const auto background = itemFromDecryptedJson(cipher, maps[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(background.has_value()) << want["id"];
        test::expectSameItem(test::peerFormOf(*background), want, "background");

        // The attachment files the server holds open with the keys the item carries.
        for (const ItemAttachment& a : foreground->attachments) {
            const json& file = v.made.at("files").at(a.id.toStdString());
            // The key is dereferenced on the next line, so its absence has to end the test here.
            ASSERT_TRUE(a.keyBytes);
            EXPECT_EQ(decryptAttachmentBytes(base64(file.at("data")), *a.keyBytes),
                      base64(file.at("content")))
                << a.id.toStdString();
        }
    }
}

// Each cipher yields two requests, an update with edits and a create from the unedited item. The
// peer gets them together with the vault, decrypts them and answers with a count and a list of
// problems.
TEST(VaultPeer, CipherRequestsBuiltHereOpenOnTheServerSideAsThePlaintext) {
    PeerVault v;
    const QString token = qs(v.made.at("accessToken"));
    // The subject of the token goes into every request as encryptedFor, so it must first be shown
    // to be the peer's user id.
    ASSERT_EQ(jwtSubject(token), qs(v.made.at("userId")));
    // The same fixed time goes into the requests and to the peer, so neither side's clock plays a
    // part.
    const DateTime now = DateTime::utcFromFields(2026, 12, 16, 1, 2, 3, 456);

    json requests = json::array();
    for (qsizetype i = 0; i < v.sync.ciphers.size(); ++i) {
        const SyncCipher& cipher = v.sync.ciphers[i];
        const auto item = v.store.decryptCipher(cipher);
        ASSERT_TRUE(item.has_value());
        // The parsed cipher and its raw JSON must come from the same index. The inputs below hold
        // only a pointer to this pair, so it has to outlive both buildCipherRequest calls.
        const CachedCipher cached{cipher, v.rawCipher(i)};

        // The edit the peer expects: a new name; for a login a new password and one more URI.
        VaultItem edited = *item;
        edited.name += " (edited)";
        if (edited.login) {
            // A password "abc" becomes "changed-abc", and a missing one becomes "changed-". The
            // peer expects exactly these edits, so a change here needs the same change in the
            // script.
            edited.login->password = "changed-" + edited.login->password.value_or(QString());
            edited.login->uris << "https://added.example";
        }
        const CipherRequestInputs inputs{.cached = &cached, .encryptedFor = jwtSubject(token), .now = now};
        // The request is sent as dumped text and not as nested JSON, so the peer parses what was
        // really serialised. The false argument asks for an update.
        requests.push_back({{"id", item->id.toStdString()},
                            {"form", "update"},
                            {"text", buildCipherRequest(edited, false, inputs, v.store).dump()}});
        // Here true asks for a create, and the item is the unedited one, so the peer has to find
        // the original plaintext.
        requests.push_back({{"id", item->id.toStdString()},
                            {"form", "create"},
                            {"text", buildCipherRequest(*item, true, inputs, v.store).dump()}});
    }
    const json checked =
        test::runPeer(kPeer, {"check-requests"},
                      {{"vault", v.made}, {"now", now.toIso8601().toStdString()}, {"requests", requests}});
    // Without this count, a peer that skipped requests would report no problems and the test would
    // pass. With n ciphers it must be 2n.
    EXPECT_EQ(checked.at("checked"), requests.size());
    for (const json& problem : checked.at("problems")) {
        // Each problem is a failure of its own, so one run shows them all.
        ADD_FAILURE() << problem.get<std::string>();
    }
}

// The first half opens files made by the peer, the second half lets the peer open files made here,
// all with one random 64-byte key.
TEST(VaultPeer, AttachmentFilesOpenOnBothSides) {
    const SecureBytes key = crypto::secureRandomKey(64);
    const std::string keyHex = key.toByteArray().toHex().toStdString();
    const json files = test::runPeer(kPeer, {"make-attachment-files"}, {{"key", keyHex}});
    ASSERT_EQ(files.size(), 5u);
    for (const json& f : files) {
        // The peer supplies each content in two encrypted forms, and both must open to the same
        // bytes.
        EXPECT_EQ(decryptAttachmentBytes(base64(f.at("written")), key), base64(f.at("content")));
        EXPECT_EQ(decryptAttachmentBytes(base64(f.at("plain")), key), base64(f.at("content")));
    }
    // The sizes cover the empty file, a single byte, and 4099 bytes, which is 256 blocks of 16
    // bytes and 3 more.
    for (const QByteArray& content : {QByteArray(), QByteArray("x"), crypto::secureRandomBytes(4099)}) {
        const json opened = test::runPeer(
            kPeer, {"open-attachment"},
            {{"key", keyHex},
             {"data", codec::base64Encode(encryptAttachmentBytes(content, key)).toStdString()}});
        EXPECT_EQ(base64(opened.at("content")), content);
    }
}

// An upload has two layers: the item key encrypts the attachment key and the file name, and the
// attachment key encrypts the content. The peer starts from the vault and has to work through
// both.
TEST(VaultPeer, AnUploadedAttachmentsKeyNameAndFileOpenWithTheItemKey) {
    PeerVault v;
    for (const char* id : {"login-own-key", "card-org", "note-personal"}) {
        SCOPED_TRACE(id);
        const auto it = std::find_if(v.sync.ciphers.begin(), v.sync.ciphers.end(), matchesId(id));
        ASSERT_NE(it, v.sync.ciphers.end());
        const auto itemKey = v.store.cipherItemKey(it->key, it->organizationId);
        ASSERT_TRUE(itemKey.has_value());
        const SecureBytes attachmentKey = crypto::secureRandomKey(kAttachmentKeySize);
        // The 100 random bytes become 200 hex digits, so the content differs on each run.
        const QByteArray content = "an uploaded file ✓ " + crypto::secureRandomBytes(100).toHex();
        const json opened = test::runPeer(
            kPeer, {"open-upload"},
            {{"vault", v.made},
             {"id", id},
             {"key", encryptToEncString(attachmentKey.span(), *itemKey).toStdString()},
             {"fileName", encryptStringWithKey("report ✓.pdf", *itemKey).toStdString()},
             {"data", codec::base64Encode(encryptAttachmentBytes(content, attachmentKey)).toStdString()}});
        // The peer reports the length after unwrapping the key, so kAttachmentKeySize has to be 64
        // for this to hold.
        EXPECT_EQ(opened.at("keyLength"), 64);
        EXPECT_EQ(opened.at("fileName"), "report ✓.pdf");
        EXPECT_EQ(base64(opened.at("content")), content);
    }
}

// Runs the real repository and notifier against a fake HTTP server that returns the peer's reply,
// then compares the loaded state with the plaintext.
TEST(VaultPeer, TheVaultStateOfAnIndependentServersAccountEqualsItsPlaintext) {
    PeerVault v;
    test::FakeVaultServer server;
    test::FakeReply reply;
    reply.body = QByteArray::fromStdString(v.made.at("replyText").get<std::string>());
    server.route("GET", "/api/sync", reply);

    // A fresh key store holding only the master key, as after an offline unlock: the sync
    // itself opens the user and organisation keys from the reply.
    auto crypto = std::make_shared<Crypto>();
    const json& account = v.made.at("account");
    crypto->setMasterKey(test::runTask(deriveMasterKey(
        QByteArray::fromStdString(account.at("email").get<std::string>()),
        {.kdf = account.at("kdf").get<int>(), .kdfIterations = account.at("kdfIterations").get<int>()},
        SecureBytes::fromString(account.at("password").get<std::string>()))));
    auto store = std::make_shared<test::MemorySecretStore>();
    store->values.insert("access_token", "token");
    auto storage = std::make_shared<SecureStorage>(store);
    // Declared before the database so that it is destroyed after it, since the directory deletes
    // its files when it goes.
    QTemporaryDir dir;
    auto database =
        std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)),
                                        std::make_shared<ManualClock>(), dir.filePath("vault_cache.db"));
    const QString base = server.baseUrl();
    auto clock = std::make_shared<SystemClock>();
    auto repo = std::make_shared<VaultRepo>(
        test::holdersList(), storage, crypto, database,
        [base] {
            // Each call makes a new client, and the factory holds its own copy of the address.
            HttpClientOptions o;
            o.baseUrl = base;
            return std::make_unique<HttpClient>(o);
        },
        clock);
    // The notifier shares crypto with the repository, so the keys opened by the sync are the ones
    // in use when items are decrypted.
    VaultNotifier vault(
        test::holdersList(), repo, database, std::make_shared<VaultProfilesNotifier>(storage),
        std::make_shared<PlatformCredentialHooks>(),
        {std::make_shared<PlatformCredentialCache>(), std::make_shared<PlatformCredentialCache>()}, crypto,
        nullptr, clock);
    test::runTask(vault.loadVault());
    // Loading can finish before the items are decrypted, so the state is read only after this
    // second wait.
    test::runTask(vault.whenDecrypted());
    const auto state = vault.currentLoadedState();
    ASSERT_TRUE(state);
    // Shows that the items came from the server's reply and not from the local database.
    EXPECT_FALSE(state->fromCache);

    const json& expected = v.made.at("expected");
    ASSERT_EQ(state->items.size(), expected.size());
    for (const json& want : expected) {
        const VaultItem* item = state->items.find(qs(want.at("id")));
        ASSERT_NE(item, nullptr) << want["id"];
        test::expectSameItem(test::peerFormOf(*item), want, "vault state");
    }
    for (const json& f : v.made.at("folders")) {
        const auto it = std::find_if(state->folders.begin(), state->folders.end(), matchesId(qs(f.at("id"))));
        ASSERT_NE(it, state->folders.end());
        // Names in the loaded state are already decrypted, so they are compared directly.
        EXPECT_EQ(it->name, qs(f.at("name")));
    }
    for (const json& c : v.made.at("collections")) {
        const auto it =
            std::find_if(state->collections.begin(), state->collections.end(), matchesId(qs(c.at("id"))));
        ASSERT_NE(it, state->collections.end());
        EXPECT_EQ(it->name, qs(c.at("name")));
    }

    // An attachment the server holds downloads and opens byte for byte.
    int downloaded = 0;
    for (const auto& item : state->items.values()) {
        for (const ItemAttachment& a : item.attachments) {
            const json& file = v.made.at("files").at(a.id.toStdString());
            test::FakeReply data;
            data.body = base64(file.at("data"));
            data.contentType = "application/octet-stream";
            // The two-argument form of arg fills both places in one pass, so a percent sign in an
            // id is not taken for a placeholder.
            server.route("GET", QStringLiteral("/api/ciphers/%1/attachment/%2").arg(item.id, a.id), data);
            // The server hands out the encrypted bytes, so equal content shows that the download
            // also decrypts them.
            EXPECT_EQ(test::runTask(repo->downloadAttachment(a, item.id)), base64(file.at("content")));
            ++downloaded;
        }
    }
    // Without any attachment the loops above would check nothing and still pass.
    EXPECT_GT(downloaded, 0);
}
