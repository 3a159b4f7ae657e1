/*
 * Checks the MEGA cryptography and the MEGA client against a second implementation, a peer script
 * that derives keys, encrypts attributes and makes or opens nodes. The crypto tests compare
 * results with the peer's or use numbers small enough to work out by hand. The client tests sign
 * in to a fake MEGA with an account the peer made; then the peer opens what the client uploaded,
 * or the client reads what the peer built. An error that the client made alike in both directions
 * would therefore still be noticed.
 */
#include "tests/cloud/cloud_fixture.h"

#include "exchange/cloud/mega_crypto.h"

#include "tests/support/peer_process.h"

namespace kelvory::test {
namespace {

using Kind = CloudProviderType;

// Runs the script with one command and hands back its JSON reply. JSON cannot carry raw bytes, so
// keys and contents go in and out as hex or base64 text.
nlohmann::json peer(const char* command, const nlohmann::json& request) {
    return runPeer(QStringLiteral("mega_peer.py"), {QString::fromLatin1(command)}, request);
}

// Throws when the key is missing or is not a string, so an incomplete peer reply ends the test and
// is never compared as empty text.
QString text(const nlohmann::json& j, const char* key) {
    return QString::fromStdString(j.at(key).get<std::string>());
}

TEST(MegaCryptoTest, TheKeyScheduleAndUserHashMatchTheIndependentPeer) {
    struct Case {
        const char* password;
        const char* email;
    };
    const Case cases[] = {
        {"0123456789abcdef", "user@example.com"},  // 16 bytes: one key block
        {"0123456789abcdefX", "user@example.com"}, // 17 bytes: a second block, zero-filled
        {"", "a@b.c"},                             // no bytes at all
        {"pässwörd €uro — long enough to need three blocks", "überlong.address.with.many.words@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        const QString password = QString::fromUtf8(c.password);
        const nlohmann::json expected = peer("derive", {{"password", c.password}, {"email", c.email}});
        // The user hash below is computed with this key, so a mistake here shows in both
        // comparisons.
        const QByteArray key = mega::megaPrepareKey(password);
        EXPECT_EQ(QString::fromLatin1(key.toHex()), text(expected, "password_key"));
        EXPECT_EQ(mega::megaUserHash(QString::fromUtf8(c.email), key), text(expected, "user_hash"));
    }
}

TEST(MegaCryptoTest, AttributesEncryptAsThePeerDoesAtEveryPadding) {
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // "MEGA" + {"n":"…"} is 12 bytes plus the name: 4 fills exactly one block, 20 two.
    for (const char* name :
         {"abcd", "abcdefghijklmnopqrst", "a", "kelvory_backup_2025-03-05_09-07.db", "Kelvory Backups"}) {
        SCOPED_TRACE(name);
        nlohmann::ordered_json attributes;
        attributes["n"] = name;
        const QByteArray ours = mega::megaEncryptAttributes(attributes, key);
        // The peer gets the attributes as the dumped text, so both sides start from the same
        // characters.
        const nlohmann::json theirs =
            peer("attr", {{"key", key.toHex().toStdString()}, {"attributes", attributes.dump()}});
        EXPECT_EQ(mega::base64UrlNoPad(ours), text(theirs, "a"));
        EXPECT_EQ(ours.size() % 16, 0);
        EXPECT_EQ(mega::megaDecryptAttributes(ours, key).at("n"), name);
    }
    // A name that fills the block exactly gets no extra block of padding: 16 bytes stay 16.
    EXPECT_EQ(mega::megaEncryptAttributes(nlohmann::ordered_json{{"n", "abcd"}}, key).size(), 16);
    // The length is right here, so decryption runs, and it is the result that does not have the
    // form of attributes. The next check fails earlier, as 15 bytes are not a whole block.
    EXPECT_EQ(failureOf([&] { mega::megaDecryptAttributes(QByteArray(16, 'x'), key); }).code,
              "mega_attributes_invalid");
    EXPECT_EQ(failureOf([&] { mega::megaDecryptAttributes(QByteArray(15, 'x'), key); }).code,
              "mega_key_invalid");
}

TEST(MegaCryptoTest, NumbersAndSessionIdsFollowTheirForms) {
    // Each number is a two-byte count of bits followed by just enough bytes to hold them: 9 bits
    // take two bytes, 1 bit takes one.
    const QByteArray mpis = QByteArray::fromHex("0009"
                                                "01ff"
                                                "0001"
                                                "01");
    // The second value is the number of bytes used, count included: 2 + 2 = 4, which is the offset
    // where the next number is read, and then 2 + 1 = 3.
    EXPECT_EQ(mega::megaReadMpi(mpis, 0), std::make_pair(QByteArray::fromHex("01ff"), std::size_t{4}));
    EXPECT_EQ(mega::megaReadMpi(mpis, 4), std::make_pair(QByteArray::fromHex("01"), std::size_t{3}));
    // The count 0011 is 17 bits and calls for three bytes, but only one follows.
    EXPECT_EQ(failureOf([&] { mega::megaReadMpi(QByteArray::fromHex("0011ff"), 0); }).code,
              "mega_key_invalid");
    // The two numbers from above are too few for a private key, which needs p, q and d.
    const Failure two = failureOf([&] { mega::megaSessionId("AAEB", mpis); });
    EXPECT_EQ(two.code, "mega_private_key_invalid");
    EXPECT_EQ(two.detail, "Invalid MEGA private key format");
    // p = 11, q = 13, d = 7: 2^7 mod 143 = 128, one byte, so the id is all of it.
    const QByteArray key = QByteArray::fromHex("00040b"
                                               "00040d"
                                               "000307");
    // 000202 is the number 2 with its count of 2 bits, and 80 is 128 in hex.
    EXPECT_EQ(mega::megaSessionId(mega::base64UrlNoPad(QByteArray::fromHex("000202")), key),
              mega::base64UrlNoPad(QByteArray::fromHex("80")));
    // The three characters stand for 63, 62 and 60, which is 18 bits; they give the bytes ff and
    // ef, and the last two bits are dropped. No padding is needed.
    EXPECT_EQ(mega::base64UrlDecodeLenient("_-8"), QByteArray::fromHex("ffef"));
    // Empty input gives empty output, without a block of key stream in its place.
    EXPECT_EQ(mega::megaCtrCrypt(QByteArray(16, 'k'), QByteArray(8, 'n'), QByteArray()).size(), 0);
}

class MegaTest : public CloudTest {
protected:
    std::unique_ptr<FakeMega> mega;
    nlohmann::json account;
    // The blanks and capitals are there to show that the address is trimmed but keeps its case
    // when it is sent and stored.
    const QString typedEmail = QStringLiteral("  Alice.Smith@Example.COM ");
    const QString password = QStringLiteral("correct horse battery staple");

    void SetUp() override {
        CloudTest::SetUp();
        mega = std::make_unique<FakeMega>(server);
        // Static, so the script makes the account once per process and each test takes a copy.
        // That works because the password and the address are the same for every test.
        static const nlohmann::json made = peer(
            "account", {{"password", password.toStdString()}, {"email", typedEmail.trimmed().toStdString()}});
        account = made;
        mega->email = typedEmail.trimmed();
        // The hash the fake holds comes from the peer, so it does not depend on the client's own
        // derivation.
        mega->userHash = text(account, "user_hash");
        mega->sid = text(account, "sid");
        // The session id itself is not in the reply; the client has to recover it from csid with
        // the private key, which in turn is encrypted under the master key.
        mega->loginReply = {
            {"k", account["k"]}, {"privk", account["privk"]}, {"csid", account["csid"]}, {"u", "userhandle"}};
    }
    // Built directly and not read from the container, so that a test can choose the first sequence
    // number. It shares the container's token store, so what it saves can be seen through stored.
    std::shared_ptr<MegaClient> client(qint64 start = 1000) {
        return std::make_shared<MegaClient>(container->read(cloudTokenStoreProvider), clock, settings, start);
    }
    void signIn(MegaClient& c) { await(c.megaLogin(typedEmail, password)); }
    // Type 1 marks a folder; the root node has another type and is not counted.
    int folders() const {
        return static_cast<int>(
            std::count_if(mega->nodes.begin(), mega->nodes.end(), [](const auto& n) { return n.t == 1; }));
    }
    // Lets the peer decrypt a node with the account's master key. Folders have no content, so it
    // is sent only on request.
    nlohmann::json open(const FakeMega::Node& n, bool withContent) {
        nlohmann::json request{
            {"master_key", account["master_key"]}, {"k", n.k.toStdString()}, {"a", n.a.toStdString()}};
        if (withContent) {
            request["content"] = n.content.toBase64().toStdString();
        }
        return peer("open", request);
    }
    // A node made by the peer, as another MEGA client would make it.
    QString peerNode(const QString& parent, const QString& name, const QByteArray& content, bool folder,
                     std::optional<qint64> ts = 1741165620) {
        const nlohmann::json made = peer("node", {{"master_key", account["master_key"]},
                                                  {"name", name.toStdString()},
                                                  {"content", content.toBase64().toStdString()},
                                                  {"folder", folder}});
        FakeMega::Node n;
        n.p = parent;
        n.t = folder ? 1 : 0;
        n.a = text(made, "a");
        // The owner before the colon differs from the account's own handle, userhandle, so the
        // client must open the key without relying on that part.
        n.k = "OTHER:" + text(made, "k");
        n.ts = ts;
        if (!folder) {
            n.content = QByteArray::fromBase64(QByteArray::fromStdString(made["content"].get<std::string>()));
        }
        return mega->add(n);
    }
};

TEST_F(MegaTest, SigningInDerivesTheKeysAndStoresTheRecordWithoutThePassword) {
    // Two below the largest signed 32-bit number, which shows that the sequence is counted on up
    // there without a wrap.
    auto c = client(2147483646 - 1);
    signIn(*c);
    ASSERT_EQ(mega->commands.size(), 1u);
    EXPECT_EQ(mega->commands[0].dump(),
              nlohmann::json::parse(R"({"a":"us","user":"Alice.Smith@Example.COM","uh":")" +
                                    mega->userHash.toStdString() + "\"}")
                  .dump());
    // The raw body is checked too: it shows the order of the keys as sent and the array around the
    // command, which comparing dumped JSON objects does not.
    EXPECT_EQ(server.requestsTo("/cs").at(0).body,
              QByteArray(R"([{"a":"us","user":"Alice.Smith@Example.COM","uh":")") + mega->userHash.toUtf8() +
                  "\"}]");
    // There is no session before the sign-in, so the request must carry no sid.
    EXPECT_EQ(queryValue(server.requestsTo("/cs").at(0), "sid"), QString());
    // The first command uses the start number itself, and the number after it is then next in
    // line.
    EXPECT_EQ(mega->ids, (std::vector<qint64>{2147483645}));
    // Both values were worked out by the client from the encrypted reply, and they match what the
    // peer put into the account.
    EXPECT_EQ(stored(Kind::mega),
              QStringLiteral(R"({"email":"Alice.Smith@Example.COM","session_id":"%1","master_key":"%2"})")
                  .arg(text(account, "sid"), text(account, "master_key")));
    EXPECT_FALSE(stored(Kind::mega)->contains(password));
    EXPECT_TRUE(await(c->isConnected()));
    EXPECT_EQ(c->nextSequenceNumber(), 2147483646);
}

TEST_F(MegaTest, ASignInThatFailsStoresNothing) {
    struct Case {
        const char* name;
        nlohmann::json reply;
        const char* code;
    };
    // A copy of the good reply in which just the private key is exchanged, so nothing else can be
    // the cause of the failure.
    nlohmann::json twoNumbers = mega->loginReply;
    // The private key: two numbers filling one block exactly, encrypted under the master key.
    const QByteArray master = mega::base64UrlDecodeLenient(text(account, "master_key"));
    // The counts 0038 and 0028 are 56 and 40 bits, so 7 and 5 bytes follow them: 2 + 7 + 2 + 5 =
    // 16, one block without filling.
    twoNumbers["privk"] =
        mega::base64UrlNoPad(mega::aesEcbEncrypt(master, QByteArray::fromHex("0038"
                                                                             "01020304050607"
                                                                             "0028"
                                                                             "0102030405")))
            .toStdString();
    // The first three cases give the same error number in the three shapes the client has to
    // recognise. In the bad key case AAAA decodes to three bytes, which is no AES block.
    const Case cases[] = {
        {"MEGA's error in the object", nlohmann::json{{"e", -9}}, "mega_login_failed"},
        {"a bare number", -9, "mega_login_failed"},
        {"a number in place of the object", nlohmann::json::array({-9}), "mega_login_failed"},
        {"neither", "surprise", "mega_reply_invalid"},
        {"no csid", nlohmann::json{{"k", account["k"]}, {"privk", account["privk"]}}, "mega_reply_invalid"},
        {"a key of a bad length",
         nlohmann::json{{"k", "AAAA"}, {"privk", account["privk"]}, {"csid", account["csid"]}},
         "mega_key_invalid"},
        {"two numbers", twoNumbers, "mega_private_key_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the reply for each case. Objects are wrapped in an array, as MEGA answers a
        // list of commands with a list; the other replies go out as they are.
        server.route("POST", "/cs",
                     FakeReply::json(200, c.reply.is_object() ? nlohmann::json::array({c.reply}) : c.reply));
        // A new client for each case, so nothing is carried over from the one before.
        const Failure f = failureOf([&] { signIn(*client()); });
        EXPECT_EQ(f.code, c.code);
        if (f.code == "mega_login_failed") {
            EXPECT_EQ(f.detail, "-9");
        }
        EXPECT_FALSE(stored(Kind::mega));
    }
    // The reply is good this time, and saving the record is the step that fails; the caller has to
    // hear of it.
    store->failWrites = true;
    server.route("POST", "/cs", FakeReply::json(200, nlohmann::json::array({mega->loginReply})));
    EXPECT_EQ(failureOf([&] { signIn(*client()); }).code, "secure_store_unavailable");
}

TEST_F(MegaTest, BackupsAreEncryptedSoThatAnotherClientOpensThem) {
    auto c = client();
    signIn(*c);
    const QByteArray content("SQLite format 3\0" + QByteArray(5000, 'v'), 5016);
    const QString handle = await(c->upload(content));
    ASSERT_EQ(folders(), 1);
    const FakeMega::Node* folder = nullptr;
    for (const auto& n : mega->nodes) {
        if (n.t == 1) {
            folder = &n;
        }
    }
    // The folder hangs directly under the root, where later listings look for it.
    EXPECT_EQ(folder->p, "ROOTNODE");
    EXPECT_EQ(open(*folder, false)["attributes"], nlohmann::json({{"n", "Kelvory Backups"}}));
    const FakeMega::Node* file = mega->node(handle);
    ASSERT_NE(file, nullptr);
    // The backup names the folder's handle as its parent, so it lies inside it.
    EXPECT_EQ(file->p, folder->h);
    EXPECT_NE(file->content, content) << "MEGA sees ciphertext only";
    const nlohmann::json opened = open(*file, true);
    EXPECT_EQ(opened["attributes"], nlohmann::json({{"n", "kelvory_backup_2025-03-05_09-07.db"}}));
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(opened["content"].get<std::string>())),
              content);
    EXPECT_TRUE(opened["key_tail_zero"].get<bool>());
    // Every command carries the session and the next number.
    for (std::size_t i = 1; i < mega->ids.size(); ++i) {
        // One sequence runs through signing in, looking up nodes and uploading, without gaps or
        // repeats.
        EXPECT_EQ(mega->ids[i], mega->ids[i - 1] + 1);
    }
    // The first command after the sign-in fetches the node tree, which the client needs to find
    // the root and the folder.
    EXPECT_EQ(mega->commands[1].dump(), R"({"a":"f","c":1})");
    // Read before the second upload. The last command of an upload creates the node, and it refers
    // to the bytes by the token the upload returned.
    EXPECT_EQ(mega->commands.back()["n"][0]["h"], "upload-token-1");
    // The second backup reuses the folder, and both come back as they went up.
    await(c->upload("second"));
    EXPECT_EQ(folders(), 1);
    const auto entries = await(c->listBackups());
    ASSERT_EQ(entries.size(), 2u);
    // The handle still leads to the first backup, although the second one was given the same name
    // in the same minute.
    EXPECT_EQ(await(c->download(handle)), content);
}

TEST_F(MegaTest, TheListingTakesOnlyBackupsOfTheTopFolderAndSkipsWhatDoesNotOpen) {
    auto c = client();
    signIn(*c);
    const QString other = peerNode("ROOTNODE", "Photos", {}, true);
    // It has the right name but the wrong parent, and it is added before the real folder, so a
    // search by name alone would find it first.
    const QString nested = peerNode(other, "Kelvory Backups", {}, true);
    peerNode(nested, "kelvory_backup_nested.db", "n", false);
    const QString folder = peerNode("ROOTNODE", "Kelvory Backups", {}, true);
    // 1740823200 is 10:00 UTC on the first of March, as the name says; the next node is exactly
    // one day, 86400 seconds, later.
    peerNode(folder, "kelvory_backup_2025-03-01_10-00.db", "older", false, 1740823200);
    const QString newer =
        peerNode(folder, "kelvory_backup_2025-03-02_10-00.db", "the newer vault", false, 1740909600);
    // Gets the default time, 09:07 UTC on the fifth of March, and so would head the list if its
    // name were not checked.
    peerNode(folder, "notes.txt", "x", false);
    peerNode(folder, "kelvory_backup_undated.db", "u", false, std::nullopt);
    // The key part AAAA is three bytes long and cannot be a node key. The listing has to leave
    // this node out and still return the rest.
    FakeMega::Node broken;
    broken.p = folder;
    broken.a = "AAAAAAAAAAAAAAAAAAAAAA";
    broken.k = "x:AAAA";
    mega->add(broken);

    const auto entries = await(c->listBackups());
    EXPECT_EQ(folders(), 3) << "the folder was found, not made";
    EXPECT_EQ(names(entries),
              (std::vector<QString>{"kelvory_backup_2025-03-02_10-00.db",
                                    "kelvory_backup_2025-03-01_10-00.db", "kelvory_backup_undated.db"}));
    // MEGA's times are in seconds, hence the factor of 1000 to the value used here.
    EXPECT_TRUE(entries[0].modified.isAtSameMomentAs(DateTime::fromMillisSinceEpoch(1740909600000LL, true)));
    // Without a time the backup is dated to the start of the epoch and sorts last, where the
    // Dropbox client would date it now and put it first.
    EXPECT_EQ(entries[2].modified.microsSinceEpoch(), 0);
    // The node was encrypted by the peer, so this shows that the client opens what another client
    // wrote.
    EXPECT_EQ(await(c->download(newer)), "the newer vault");
}

TEST_F(MegaTest, AfterADisconnectNothingReachesMega) {
    auto c = client();
    signIn(*c);
    await(c->disconnect());
    // Forgets the requests of the sign-in, so the check for an empty list below concerns just the
    // calls after the disconnect.
    server.clearRequests();
    // The same client object was signed in a moment ago, so a session that it kept in memory would
    // let these calls through.
    const std::function<void()> calls[] = {[&] { await(c->upload("x")); }, [&] { await(c->listBackups()); },
                                           [&] { await(c->download("h")); }};
    for (const auto& call : calls) {
        const Failure f = failureOf(call);
        EXPECT_EQ(f.code, "cloud_not_authenticated");
        EXPECT_EQ(f.detail, "Not authenticated with MEGA");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(await(c->isConnected()));
}

TEST_F(MegaTest, NoRootAmongTheNodesIsAFailure) {
    auto c = client();
    signIn(*c);
    // The session stays valid and the reply well formed; just the tree is empty, so there is no
    // root under which the backup folder could be looked for.
    mega->nodes.clear();
    EXPECT_EQ(failureOf([&] { await(c->listBackups()); }).code, "mega_root_not_found");
}

} // namespace
} // namespace kelvory::test
