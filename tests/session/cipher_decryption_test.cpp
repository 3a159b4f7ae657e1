// Both decryption paths over the same server ciphers: the foreground through the key store,
// the background through plain key copies, read back by itemFromDecryptedJson.
#include "core/cipher_batch_decryption.h"
#include "core/cipher_decryption.h"
#include "core/cipher_record_decryption.h"
#include "core/crypto.h"
#include "core/key_derivation.h"
#include "platform/codecs.h"
#include "platform/crypto/rsa.h"
#include "platform/crypto/secure_random.h"
#include "platform/log.h"
#include "session/sync/sync_response.h"
#include "session/vault/cipher_decryptor.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/held_pool.h"
#include "tests/support/unlocked_vault.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

using Vault = test::UnlockedVault;

// Everything of an item that either path fills, as one comparable text.
std::string describe(const VaultItem& item) {
    OrderedJson out = itemToJson(item);
    out["organizationId"] = item.organizationId ? item.organizationId->toStdString() : "";
    out["collectionIds"] = item.collectionIds.join(",").toStdString();
    out["deletedDate"] = item.deletedDate ? item.deletedDate->toIso8601().toStdString() : "";
    out["revisionDate"] =
        item.revisionDate.toIso8601().toStdString() + (item.revisionDate.isUtc() ? " utc" : " local");
    OrderedJson attachments = OrderedJson::array();
    for (const ItemAttachment& a : item.attachments) {
        attachments.push_back({a.id.toStdString(), a.fileName.toStdString(), a.size, a.sizeName.toStdString(),
                               a.keyBytes ? a.keyBytes->toByteArray().toHex().toStdString() : "none"});
    }
    out["attachments"] = attachments;
    return out.dump(1);
}

// Everything a summary holds, as one comparable text.
std::string describe(const VaultItemSummary& s) {
    OrderedJson out = OrderedJson::object();
    out["id"] = s.id.toStdString();
    out["type"] = cipherTypeLocalNumber(s.type);
    out["name"] = s.name.toStdString();
    out["folderId"] = s.folderId.value_or("<none>").toStdString();
    out["organizationId"] = s.organizationId.value_or("<none>").toStdString();
    out["collectionIds"] = s.collectionIds.join(",").toStdString();
    out["favorite"] = s.favorite;
    out["reprompt"] = s.reprompt;
    out["revisionDate"] =
        s.revisionDate.toIso8601().toStdString() + (s.revisionDate.isUtc() ? " utc" : " local");
    out["deletedDate"] = s.deletedDate ? s.deletedDate->toIso8601().toStdString() : "";
    out["firstUri"] = s.firstUri.value_or("<none>").toStdString();
    out["hasPassword"] = s.hasPassword;
    out["hasUsername"] = s.hasUsername;
    out["tags"] = s.tags.join(",").toStdString();
    return out.dump(1);
}

// A realistic cipher set: every type, own item keys, an organisation item, PascalCase keys,
// values that do not decrypt and dates that do not parse.
std::vector<OrderedJson> cipherSet(const Vault& v) {
    const SecureBytes& user = v.userKey;
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    const SecureBytes orgItemKey = crypto::secureRandomKey(64);
    const SecureBytes stranger = crypto::secureRandomKey(64);
    const SecureBytes attachmentKey = crypto::secureRandomKey(64);
    std::vector<OrderedJson> out;

    OrderedJson login = {
        {"id", "login-1"},
        {"type", 1},
        {"key", Vault::encBytes(itemKey, user)},
        {"name", Vault::enc("Bank ✓", itemKey)},
        {"notes", Vault::enc("line 1\nline 2", itemKey)},
        {"folderId", "folder-1"},
        {"favorite", true},
        {"reprompt", 1},
        {"revisionDate", "2024-03-04T05:06:07.123Z"},
        {"tags", {"money", "work"}},
        {"login",
         {{"username", Vault::enc("alice", itemKey)},
          {"password", Vault::enc("s3cret", itemKey)},
          {"totp", Vault::enc("otpauth://totp/x?secret=ABC", itemKey)},
          {"passwordExpiresAt", "2025-01-01T00:00:00Z"},
          {"uris",
           {{{"uri", Vault::enc("https://bank.example", itemKey)}, {"match", 0}},
            {{"uri", Vault::enc("", itemKey)}},
            {{"uri", nullptr}},
            {{"uri", Vault::enc("https://second.example", itemKey)}}}}}},
        {"fields",
         {{{"type", 0}, {"name", Vault::enc("pin", itemKey)}, {"value", Vault::enc("1234", itemKey)}},
          {{"type", 1}, {"name", Vault::enc("hidden", itemKey)}, {"value", Vault::enc("h", itemKey)}},
          {{"type", 2}, {"name", Vault::enc("flag", itemKey)}, {"value", Vault::enc("true", itemKey)}},
          {{"type", 3}, {"name", Vault::enc("linked", itemKey)}, {"value", "as sent"}, {"linkedId", 100}},
          {{"type", 7},
           {"name", Vault::enc("future", itemKey)},
           {"value", Vault::enc("read as text", itemKey)}},
          {{"name", Vault::enc("bad value", itemKey)}, {"value", Vault::enc("x", stranger)}}}},
        {"attachments",
         {{{"id", "att-1"},
           {"fileName", Vault::enc("scan.pdf", itemKey)},
           {"size", 2048},
           {"sizeName", "2 KB"},
           {"url", "https://files/att-1"},
           {"key", Vault::encBytes(attachmentKey, itemKey)}},
          {{"id", "att-2"},
           {"fileName", Vault::enc("nokey.txt", itemKey)},
           {"size", 3},
           {"sizeName", "3 B"}}}},
        {"collectionIds", OrderedJson::array()}};
    out.push_back(login);

    out.push_back({{"id", "note-1"},
                   {"type", 2},
                   {"name", Vault::enc("Note", user)},
                   {"notes", Vault::enc("plain user-key note", user)},
                   {"revisionDate", "not a date"},
                   {"deletedDate", "also not a date"}});

    out.push_back({{"id", "card-1"},
                   {"type", 3},
                   {"organizationId", "org-1"},
                   {"collectionIds", {"col-1"}},
                   {"key", Vault::encBytes(orgItemKey, v.orgKey)},
                   {"name", Vault::enc("Visa", orgItemKey)},
                   {"deletedDate", "2024-05-05T10:00:00Z"},
                   {"revisionDate", "2024-05-01T10:00:00Z"},
                   {"card",
                    {{"cardholderName", Vault::enc("A Holder", orgItemKey)},
                     {"brand", Vault::enc("Visa", orgItemKey)},
                     {"number", Vault::enc("4111111111111111", orgItemKey)},
                     {"expMonth", Vault::enc("12", orgItemKey)},
                     {"expYear", Vault::enc("2030", orgItemKey)},
                     {"code", Vault::enc("123", orgItemKey)}}}});

    OrderedJson identity = OrderedJson::object();
    int n = 0;
    for (const char* key : {"title", "firstName", "middleName", "lastName", "address1", "address2",
                            "address3", "city", "state", "postalCode", "country", "company", "email", "phone",
                            "ssn", "username", "passportNumber", "licenseNumber"}) {
        identity[key] = Vault::enc(QStringLiteral("%1 %2").arg(QString::fromLatin1(key)).arg(++n), user);
    }
    out.push_back(
        {{"id", "identity-1"}, {"type", 4}, {"name", Vault::enc("Me", user)}, {"identity", identity}});

    out.push_back({{"id", "ssh-1"},
                   {"type", 5},
                   {"name", Vault::enc("Server key", user)},
                   {"sshKey",
                    {{"privateKey", Vault::enc("-----BEGIN OPENSSH PRIVATE KEY-----", user)},
                     {"publicKey", Vault::enc("ssh-ed25519 AAAA", user)},
                     {"keyFingerprint", Vault::enc("SHA256:abc", user)}}}});

    // PascalCase from an older server, and a name under a key nobody has.
    out.push_back(
        {{"Id", "pascal-1"},
         {"Type", 1},
         {"Name", Vault::enc("Pascal", user)},
         {"Login",
          {{"Username", Vault::enc("bob", user)}, {"Uris", {{{"Uri", Vault::enc("https://p", user)}}}}}},
         {"Tags", {"legacy"}}});
    out.push_back({{"id", "unknown-1"},
                   {"type", 2},
                   {"name", Vault::enc("lost", stranger)},
                   {"notes", Vault::enc("still readable", user)}});
    return out;
}

// The same set as the repository keeps it: each cipher's object text with its record's id.
std::shared_ptr<std::vector<StoredCipher>> storedCipherSet(const Vault& v) {
    auto work = std::make_shared<std::vector<StoredCipher>>();
    for (const OrderedJson& object : cipherSet(v)) {
        CipherText text = CipherText::whole(QByteArray::fromStdString(object.dump()));
        work->push_back(StoredCipher::of(readSyncCipher(text.view()), text));
    }
    return work;
}

} // namespace

TEST(CipherDecryption, BothPathsGiveTheSameItems) {
    Vault v;
    const std::vector<OrderedJson> raw = cipherSet(v);
    const auto snapshot = v.store.workerKeySnapshot();
    ASSERT_TRUE(snapshot);
    const std::vector<OrderedJson> maps =
        decryptCipherBatch(snapshot->encKey, snapshot->macKey, snapshot->orgKeys, raw);
    ASSERT_EQ(maps.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const SyncCipher cipher = parseSyncCipher(raw[i]);
        SCOPED_TRACE(cipher.id.toStdString());
        const auto foreground = v.store.decryptCipher(cipher);
        const auto background = itemFromDecryptedJson(cipher, maps[i]);
        ASSERT_TRUE(foreground.has_value());
        ASSERT_TRUE(background.has_value());
        EXPECT_EQ(describe(*foreground), describe(*background));
    }
}

TEST(CipherDecryption, BothPathsKeepALeadingByteOrderMark) {
    // Found by fuzzing: the background path read its map with a conversion that drops a
    // leading U+FEFF, the foreground kept it.
    Vault v;
    const QString bom(QChar(0xFEFF));
    const OrderedJson raw = {{"id", "bom-1"},
                             {"type", 1},
                             {"name", Vault::enc(bom + "Bank", v.userKey)},
                             {"notes", Vault::enc(bom, v.userKey)},
                             {"login", {{"username", Vault::enc(bom + "bob", v.userKey)}}},
                             {"fields", {{{"type", 0}, {"name", Vault::enc(bom + "pin", v.userKey)}}}}};
    const SyncCipher cipher = parseSyncCipher(raw);
    const auto snapshot = v.store.workerKeySnapshot();
    ASSERT_TRUE(snapshot);
    const auto foreground = v.store.decryptCipher(cipher);
    const auto background = itemFromDecryptedJson(
        cipher, decryptCipherToJson(raw, snapshot->encKey, snapshot->macKey, snapshot->orgKeys));
    for (const auto& item : {foreground, background}) {
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->name, bom + "Bank");
        EXPECT_EQ(item->notes, bom);
        EXPECT_EQ(item->login->username, bom + "bob");
        EXPECT_EQ(item->fields.value(0).name, bom + "pin");
    }
}

TEST(CipherDecryption, DecryptsEveryPartAsWritten) {
    Vault v;
    const std::vector<OrderedJson> raw = cipherSet(v);
    test::LogCapture log;
    const VaultItem login = *v.store.decryptCipher(parseSyncCipher(raw[0]));
    EXPECT_EQ(login.name, "Bank ✓");
    EXPECT_EQ(login.notes, "line 1\nline 2");
    EXPECT_EQ(login.login->uris, (QStringList{"https://bank.example", "https://second.example"}));
    EXPECT_EQ(login.login->password, "s3cret");
    EXPECT_EQ(login.login->passwordExpiresAt, DateTime::utcFromFields(2025, 1, 1));
    ASSERT_EQ(login.fields.size(), 6);
    EXPECT_EQ(login.fields[3].type, CustomFieldType::linked);
    EXPECT_EQ(login.fields[3].value, "as sent");
    EXPECT_EQ(login.fields[3].linkedId, 100);
    EXPECT_EQ(login.fields[4].type, CustomFieldType::text);
    EXPECT_EQ(login.fields[4].value, "read as text");
    EXPECT_FALSE(login.fields[5].value.has_value());
    ASSERT_EQ(login.attachments.size(), 2);
    ASSERT_TRUE(login.attachments[0].keyBytes);
    EXPECT_EQ(login.attachments[0].keyBytes->size(), 64u);
    EXPECT_FALSE(login.attachments[1].keyBytes);
    EXPECT_EQ(login.tags, (QStringList{"money", "work"}));
    // One value that does not decrypt: one log line, the item survives.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], "[Crypto] decryptWithKey error: HMAC verification failed");

    const VaultItem note = *v.store.decryptCipher(parseSyncCipher(raw[1]));
    EXPECT_EQ(note.revisionDate, DateTime::localFromFields(1970, 1, 1));
    EXPECT_FALSE(note.deletedDate.has_value());

    const VaultItem card = *v.store.decryptCipher(parseSyncCipher(raw[2]));
    EXPECT_EQ(card.card->number, "4111111111111111");
    EXPECT_EQ(card.organizationId, "org-1");
    EXPECT_TRUE(card.deletedDate.has_value());

    const VaultItem identity = *v.store.decryptCipher(parseSyncCipher(raw[3]));
    EXPECT_EQ(identity.identity->address3, "address3 7");
    EXPECT_EQ(identity.identity->ssn, "ssn 15");
    EXPECT_EQ(identity.identity->licenseNumber, "licenseNumber 18");

    EXPECT_EQ(v.store.decryptCipher(parseSyncCipher(raw[4]))->sshKey->keyFingerprint, "SHA256:abc");
    EXPECT_EQ(v.store.decryptCipher(parseSyncCipher(raw[5]))->login->username, "bob");
    const VaultItem unknown = *v.store.decryptCipher(parseSyncCipher(raw[6]));
    EXPECT_EQ(unknown.name, "(unknown)");
    EXPECT_EQ(unknown.notes, "still readable");
}

TEST(CipherDecryption, ThePathsDifferWhereKeysAreMissingOrWrong) {
    Vault v;
    const SecureBytes shortKey = crypto::secureRandomKey(32);
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    const OrderedJson missingOrg = {{"id", "m"},
                                    {"type", 2},
                                    {"organizationId", "org-gone"},
                                    {"name", Vault::enc("x", v.orgKey)},
                                    {"tags", {"t"}}};
    const OrderedJson missingOrgOwnKey = {{"id", "mk"},
                                          {"type", 2},
                                          {"organizationId", "org-gone"},
                                          {"key", Vault::encBytes(itemKey, v.orgKey)},
                                          {"name", Vault::enc("x", itemKey)}};
    const OrderedJson shortItemKey = {{"id", "s"},
                                      {"type", 2},
                                      {"key", Vault::encBytes(shortKey, v.userKey)},
                                      {"name", Vault::enc("x", v.userKey)},
                                      {"tags", {"kept"}}};
    const OrderedJson badFileName = {{"id", "f"},
                                     {"type", 2},
                                     {"name", Vault::enc("n", v.userKey)},
                                     {"attachments", {{{"id", "att"}, {"fileName", "2.bad"}}}}};
    const auto keys = *v.store.workerKeySnapshot();
    auto background = [&](const OrderedJson& raw) {
        return itemFromDecryptedJson(parseSyncCipher(raw),
                                     decryptCipherToJson(raw, keys.encKey, keys.macKey, keys.orgKeys));
    };

    test::LogCapture log;
    EXPECT_FALSE(v.store.decryptCipher(parseSyncCipher(missingOrg)).has_value());
    EXPECT_EQ(log.lines.value(0), "[Vault] cipher decrypt error m: cipher key non disponibile");
    const auto m = background(missingOrg);
    EXPECT_EQ(m->name, "(unknown)"); // the user key was tried instead
    EXPECT_EQ(background(missingOrgOwnKey)->name, "(error)");

    log.lines.clear();
    EXPECT_FALSE(v.store.decryptCipher(parseSyncCipher(shortItemKey)).has_value());
    EXPECT_EQ(log.lines.value(0), "[Vault] cipher decrypt error s: cipher key non disponibile");
    const OrderedJson errorMap = decryptCipherToJson(shortItemKey, keys.encKey, keys.macKey, keys.orgKeys);
    EXPECT_EQ(errorMap.dump(), R"j({"name":"(error)","notes":null,"fields":[],"attachments":[]})j");
    const auto s = background(shortItemKey);
    EXPECT_EQ(s->name, "(error)");
    EXPECT_EQ(s->tags, QStringList{"kept"});
    EXPECT_FALSE(s->notes.has_value());

    EXPECT_EQ(v.store.decryptCipher(parseSyncCipher(badFileName))->attachments[0].fileName, "att");
    EXPECT_EQ(background(badFileName)->attachments[0].fileName, "");

    Crypto locked;
    log.lines.clear();
    EXPECT_FALSE(locked.decryptCipher(parseSyncCipher(badFileName)).has_value());
    EXPECT_EQ(log.lines.value(0), "[Vault] cipher decrypt error f: Vault not unlocked");
}

TEST(CipherDecryption, BackgroundBatchesMatchTheSynchronousBatchAndReportProgress) {
    Vault v;
    const std::vector<OrderedJson> set = cipherSet(v);
    std::vector<OrderedJson> raw;
    for (int i = 0; i < 120; ++i) {
        raw.push_back(set[static_cast<std::size_t>(i) % set.size()]);
    }
    const auto keys = *v.store.workerKeySnapshot();
    const auto expected = decryptCipherBatch(keys.encKey, keys.macKey, keys.orgKeys, raw);
    std::vector<std::size_t> progress;
    const auto maps =
        test::await(decryptCiphersInBackground(keys.clone(), raw, [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, 120u);
            progress.push_back(done);
        }));
    EXPECT_EQ(progress, (std::vector<std::size_t>{50, 100, 120}));
    ASSERT_EQ(maps.size(), expected.size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(maps[i].dump(), expected[i].dump());
    }
}

TEST(CipherDecryption, SummariesDecryptOnlyWhatTheListShows) {
    Vault v;
    const std::vector<OrderedJson> raw = cipherSet(v);
    const auto summaries = test::await(decryptSummariesInBackground(*v.store.workerKeySnapshot(), raw));
    ASSERT_EQ(summaries.size(), raw.size());
    EXPECT_EQ(
        summaries[0].dump(),
        R"({"name":"Bank ✓","firstUri":"https://bank.example","hasPassword":true,"hasUsername":true,"tags":["money","work"]})");
    EXPECT_EQ(summaries[1].dump(),
              R"({"name":"Note","firstUri":null,"hasPassword":false,"hasUsername":false,"tags":[]})");
    EXPECT_EQ(summaries[5].at("firstUri"), "https://p");
    const auto keys = *v.store.workerKeySnapshot();
    const OrderedJson broken = {{"id", "b"}, {"key", "2.bad"}};
    EXPECT_EQ(decryptCipherSummaryJson(broken, keys.encKey, keys.macKey, keys.orgKeys).dump(),
              R"j({"name":"(error)","firstUri":null,"hasPassword":false,"hasUsername":false})j");
}

TEST(CipherDecryption, TheRecordFormsGiveWhatTheJsonFormsGive) {
    // The workers decrypt a cipher's record read again from its text; the forms over its JSON
    // object are the reference, also where a key is missing, short or wrong.
    Vault v;
    std::vector<OrderedJson> raw = cipherSet(v);
    const SecureBytes shortKey = crypto::secureRandomKey(32);
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    raw.push_back({{"id", "missing-org"},
                   {"type", 1},
                   {"organizationId", "org-gone"},
                   {"name", Vault::enc("x", v.orgKey)},
                   {"tags", {"t"}},
                   {"login", {{"password", Vault::enc("p", v.orgKey)}}}});
    raw.push_back({{"id", "missing-org-own-key"},
                   {"type", 2},
                   {"organizationId", "org-gone"},
                   {"key", Vault::encBytes(itemKey, v.orgKey)},
                   {"name", Vault::enc("x", itemKey)}});
    raw.push_back({{"id", "short-key"},
                   {"type", 1},
                   {"key", Vault::encBytes(shortKey, v.userKey)},
                   {"name", Vault::enc("x", v.userKey)},
                   {"tags", {"kept"}},
                   {"login", {{"username", Vault::enc("u", v.userKey)}}}});
    // The list shows a first URI only where the first one decrypts to a text; the item lists
    // every one that does.
    raw.push_back(
        {{"id", "empty-first-uri"},
         {"type", 1},
         {"name", Vault::enc("e", v.userKey)},
         {"login",
          {{"password", Vault::enc("", v.userKey)},
           {"uris",
            {{{"uri", Vault::enc("", v.userKey)}}, {{"uri", Vault::enc("https://second", v.userKey)}}}}}}});
    raw.push_back({{"id", "undecryptable-first-uri"},
                   {"type", 1},
                   {"name", Vault::enc("u", v.userKey)},
                   {"login",
                    {{"username", Vault::enc("x", itemKey)},
                     {"uris",
                      {{{"uri", Vault::enc("https://lost", itemKey)}},
                       {{"uri", Vault::enc("https://kept", v.userKey)}}}}}}});
    raw.push_back(
        {{"id", "bad-file-name"},
         {"type", 2},
         {"name", Vault::enc("n", v.userKey)},
         {"attachments", {{{"id", "att"}, {"fileName", "2.bad"}, {"key", Vault::enc("", v.userKey)}}}}});
    const auto keys = *v.store.workerKeySnapshot();
    for (const OrderedJson& object : raw) {
        const SyncCipher cipher = parseSyncCipher(object);
        SCOPED_TRACE(cipher.id.toStdString());
        const auto fromJson = itemFromDecryptedJson(
            cipher, decryptCipherToJson(object, keys.encKey, keys.macKey, keys.orgKeys));
        ASSERT_TRUE(fromJson.has_value());
        EXPECT_EQ(describe(decryptCipherItem(cipher, keys.encKey, keys.macKey, keys.orgKeys)),
                  describe(*fromJson));

        const OrderedJson map = decryptCipherSummaryJson(object, keys.encKey, keys.macKey, keys.orgKeys);
        const VaultItemSummary s = decryptCipherSummary(cipher, keys.encKey, keys.macKey, keys.orgKeys);
        EXPECT_EQ(s.id, cipher.id);
        EXPECT_EQ(s.name.toStdString(), map.at("name").get<std::string>());
        EXPECT_EQ(s.firstUri.value_or("<none>").toStdString(),
                  map.at("firstUri").is_null() ? "<none>" : map.at("firstUri").get<std::string>());
        EXPECT_EQ(s.hasPassword, map.at("hasPassword").get<bool>());
        EXPECT_EQ(s.hasUsername, map.at("hasUsername").get<bool>());
        EXPECT_EQ(s.tags, cipher.tags);
        EXPECT_EQ(s.folderId, cipher.folderId);
        EXPECT_EQ(s.deletedDate, optionalServerDate(cipher.deletedDate));

        // A first load decrypts both at once, each text once: the same item and summary.
        const DecryptedCipher whole = decryptCipherWhole(cipher, keys.encKey, keys.macKey, keys.orgKeys);
        EXPECT_EQ(describe(whole.item), describe(*fromJson));
        EXPECT_EQ(describe(whole.summary), describe(s));
    }
}

TEST(CipherDecryption, ABatchThatStartsAfterALockDecryptsNothing) {
    // A large vault's batches wait in the pool's queue behind the running ones; they take
    // their key copies only when they start, from keys a lock wipes.
    Vault v;
    const auto work = storedCipherSet(v);
    auto keys = std::make_shared<SharedWorkerKeys>(*v.store.workerKeySnapshot());
    const CipherDecryptor::Items before = CipherDecryptor::startItems(keys, work, 0, work->size()).result();
    ASSERT_EQ(before->items.size(), work->size());
    EXPECT_EQ(before->items.front().value().name, "Bank ✓");

    std::optional<QFuture<CipherDecryptor::Items>> queued;
    {
        test::HeldPool pool;
        queued = CipherDecryptor::startItems(keys, work, 0, work->size());
        keys->wipe();
    }
    const CipherDecryptor::Items after = queued->result();
    EXPECT_TRUE(after->items.empty());
    EXPECT_TRUE(after->keys.empty());
    EXPECT_FALSE(keys->copy().has_value());
}

TEST(CipherDecryption, AFirstLoadsSlicesThatStartAfterALockDecryptNothing) {
    // A first load decrypts every item whole, in slices queued behind the running ones: each
    // takes its key copy when it starts, from keys a lock wipes.
    Vault v;
    const auto work = storedCipherSet(v);
    auto keys = std::make_shared<SharedWorkerKeys>(*v.store.workerKeySnapshot());
    const CipherDecryptor::Summaries before = test::await(CipherDecryptor::decryptWhole(keys, work));
    ASSERT_TRUE(before->withItems);
    EXPECT_EQ(before->item(0).value().name, "Bank ✓");
    EXPECT_EQ(before->summary(0).name, "Bank ✓");
    EXPECT_EQ(before->foldedName(0), "bank ✓");
    EXPECT_TRUE(before->key(work->size() - 1).value().madeFrom(before->item(work->size() - 1).value()));

    std::optional<QCoro::Task<CipherDecryptor::Summaries>> queued;
    {
        test::HeldPool pool;
        queued.emplace(CipherDecryptor::decryptWhole(keys, work));
        keys->wipe();
    }
    const CipherDecryptor::Summaries after = test::await(std::move(*queued));
    ASSERT_FALSE(after->slices.empty());
    for (const auto& slice : after->slices) {
        EXPECT_TRUE(slice->items.empty());
        EXPECT_TRUE(slice->summaries.empty());
        EXPECT_TRUE(slice->keys.empty());
    }
}
