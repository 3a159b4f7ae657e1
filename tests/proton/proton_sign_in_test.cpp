/*
 * Checks sign-in from the arithmetic up: first the SRP proof and the bcrypt key passphrase against
 * a Python peer, then the whole login through the connector against the fake service. A login gets
 * the SRP parameters, sends its proof, checks the server's proof, stores the tokens and then deals
 * with the account's keys and salts. The tests read the in-memory store afterwards, because what a
 * failed login leaves behind depends on how far it got.
 */
#include "exchange/external/external_errors.h"
#include "exchange/proton/proton_auth.h"

#include "tests/proton/proton_rig.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"

#include <gtest/gtest.h>

namespace kelvory {
namespace {

using test::await;
using test::b64;

// The four store entries a login can write; tests walk them to show that a refused login or a
// disconnect leaves none behind.
const QStringList kAllKeys = {proton_keys::accessToken, proton_keys::refreshToken, proton_keys::keyPassphrase,
                              proton_keys::privateKey};

// The caller makes the task before failureOf is entered, so this catches what comes out of
// awaiting it, not an exception thrown while making it.
Failure failureOfTask(QCoro::Task<> task) {
    return test::failureOf([&] { await(std::move(task)); });
}

TEST(ProtonSrp, TheClientsValuesAgreeWithAnIndependentClient) {
    const QByteArray modulus = test::srpTestModulus();
    const QByteArray salt = QByteArray::fromHex("0102030405060708090a");
    // The peer plays the server first, since both clients need its ephemeral; username, password
    // and salt have to match in all three computations.
    const nlohmann::json start =
        test::runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("srp-server-start")},
                      {{"modulus", b64(modulus)},
                       {"salt", b64(salt)},
                       {"username", "zoë@proton.test"},
                       {"password", "pässword"},
                       {"b", "1234abcd"}});
    const QByteArray serverEphemeral =
        QByteArray::fromBase64(QByteArray::fromStdString(start["serverEphemeral"]));
    // A fixed client secret makes both results repeatable, so they can be compared byte for byte.
    const QByteArray a =
        QByteArray::fromHex("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00");
    const nlohmann::json expected =
        test::runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("srp-client")},
                      {{"modulus", b64(modulus)},
                       {"salt", b64(salt)},
                       {"username", "zoë@proton.test"},
                       {"password", "pässword"},
                       {"a", a.toHex().toStdString()},
                       {"serverEphemeral", start["serverEphemeral"]}});
    const SrpClientProof proof =
        srpClientProofWithSecret(modulus, QStringLiteral("pässword"), salt, serverEphemeral,
                                 QStringLiteral("zoë@proton.test"), crypto::view(a));
    EXPECT_EQ(b64(proof.clientEphemeral), expected["clientEphemeral"].get<std::string>());
    EXPECT_EQ(b64(proof.clientProof), expected["clientProof"].get<std::string>());
    EXPECT_EQ(proof.clientEphemeral.size(), 256);
    EXPECT_EQ(proof.clientProof.size(), 64);
}

TEST(ProtonSrp, AGroupOrServerValueThatWouldExposeThePasswordIsRefused) {
    const QByteArray n = test::srpTestModulus();
    QByteArray even = n;
    // The numbers are big-endian here, so clearing the lowest bit of the last byte makes the
    // modulus even.
    even[even.size() - 1] = static_cast<char>(even.back() & 0xFE);
    // 2N: the modulus shifted left by one bit.
    QByteArray twoN(n.size() + 1, '\0');
    int carry = 0;
    // Works from the least significant byte up. A byte 0x81 with carry 1 gives 0x103: 0x03 is
    // stored and 1 carried on. The result is one byte longer than n, and the last carry lands in
    // twoN[0].
    for (qsizetype i = n.size() - 1; i >= 0; --i) {
        const int v = (static_cast<std::uint8_t>(n[i]) << 1) | carry;
        twoN[i + 1] = static_cast<char>(v & 0xFF);
        carry = v >> 8;
    }
    twoN[0] = static_cast<char>(carry);
    const QByteArray someB(256, '\x05');
    // The length cases miss 2048 bits on either side: 255 bytes are 2040 bits, and 0x01 before 256
    // bytes makes 2049. The three B values are all 0 modulo N, which SRP requires a client to
    // refuse; a comparison with zero alone would let N and 2N through.
    const struct {
        const char* what;
        QByteArray modulus;
        QByteArray serverEphemeral;
    } cases[] = {
        {"a 2040-bit modulus", n.mid(1), someB},
        {"a 2049-bit modulus", QByteArray(1, '\x01') + n, someB},
        {"an even modulus", even, someB},
        {"B = 0", n, QByteArray(256, '\0')},
        {"B = N", n, n},
        {"B = 2N", n, twoN},
    };
    for (const auto& c : cases) {
        const Failure f = test::failureOf([&] {
            srpClientProof(c.modulus, QStringLiteral("pw"), QByteArray("salt"), c.serverEphemeral,
                           QStringLiteral("u"));
        });
        EXPECT_EQ(f.code, QStringLiteral("proton_srp_refused")) << c.what;
    }
    // A sound B passes.
    EXPECT_EQ(srpClientProof(n, QStringLiteral("pw"), QByteArray("salt"), someB, QStringLiteral("u"))
                  .clientProof.size(),
              64);
}

TEST(ProtonKeyPassphrase, BcryptsBase64AndThePassphraseAgreeWithPythonsBcrypt) {
    // Three octets give four characters, two give three and one gives two, with no fill. For "a",
    // 0x61 splits into 011000 and 01 padded to 010000, so 24 and 16, which are W and O in bcrypt's
    // alphabet of ./ followed by A to Z.
    EXPECT_EQ(bcryptBase64("abc"), QStringLiteral("WUHh"));
    EXPECT_EQ(bcryptBase64("ab"), QStringLiteral("WUG"));
    EXPECT_EQ(bcryptBase64("a"), QStringLiteral("WO"));
    EXPECT_EQ(bcryptBase64(""), QString());
    // The last password has 72 octets, the most that bcrypt takes; the check at the end shows 73
    // refused instead of cut short.
    const struct {
        QString keySalt;
        QString password;
    } cases[] = {
        {QStringLiteral("YWAaGWWhZ6eglidieV9xiV=="), QStringLiteral("pw")},
        // White space inside and the fill left off.
        {QStringLiteral(" YWJjZGVm\nZ2hpamts bW5vcA"), QStringLiteral("correct horse")},
        {QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), QStringLiteral("Zoë ünïcode ✓")},
        // More than 16 octets: only the first 22 characters count.
        {QStringLiteral("/////////////////////////////w=="), QStringLiteral("pw")},
        {QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), QString(72, QLatin1Char('x'))},
    };
    for (const auto& c : cases) {
        const auto expected =
            test::runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("key-passphrase")},
                          {{"password", c.password.toStdString()}, {"keySalt", c.keySalt.toStdString()}});
        const QString passphrase = protonKeyPassphrase(c.password, c.keySalt);
        EXPECT_EQ(passphrase.toStdString(), expected["passphrase"].get<std::string>())
            << c.keySalt.toStdString();
        // The length of a whole bcrypt string: 7 characters of version and cost, 22 of salt and 31
        // of hash.
        EXPECT_EQ(passphrase.size(), 60);
    }
    // Twenty base64 characters without fill are 15 octets, one short of the 16 that a bcrypt salt
    // needs.
    EXPECT_EQ(test::failureOf([] { protonKeyPassphrase("pw", "YWIjOCNqX1qqlotdeA7k"); }).code,
              QStringLiteral("proton_key_salt_invalid"));
    EXPECT_EQ(test::failureOf([] { protonKeyPassphrase("pw", "not*base64"); }).code,
              QStringLiteral("proton_key_salt_invalid"));
    EXPECT_EQ(test::failureOf([] {
                  protonKeyPassphrase(QString(73, QLatin1Char('x')), "YWOgJQIbW7hwkapgqM2xrZ");
              }).code,
              QStringLiteral("bcrypt_password_too_long"));
}

// Fixture with two account keys. The primary one is listed second, so a login that simply took the
// first would store KEY-1 and be caught. The keys are plain texts, which works because sign-in
// stores them without opening them.
class ProtonSignIn : public ::testing::Test {
protected:
    test::ProtonRig rig;
    void SetUp() override {
        rig.api.keys = {{{"ID", "k1"}, {"Primary", 0}, {"PrivateKey", "KEY-1"}},
                        {{"ID", "k2"}, {"Primary", 1}, {"PrivateKey", "KEY-2"}}};
        rig.api.keySalts = {{{"ID", "k1"}, {"KeySalt", "AAECAwQFBgcICQoLDA0ODw=="}},
                            {{"ID", "k2"}, {"KeySalt", "YWAaGWWhZ6eglidieV9xiV=="}}};
    }
    void signIn() { await(rig.connector->protonSrpLogin(rig.api.email, rig.api.password)); }
    // Tells a missing entry, nullopt, from one that holds an empty text.
    std::optional<QString> stored(const QString& key) const {
        return rig.store->values.contains(key) ? std::optional<QString>(rig.store->values.value(key))
                                               : std::nullopt;
    }
    QString expectedPassphrase(const char* salt) {
        return QString::fromStdString(
            test::runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("key-passphrase")},
                          {{"password", rig.api.password.toStdString()}, {"keySalt", salt}})["passphrase"]);
    }
};

TEST_F(ProtonSignIn, SignsInWithSrpAndStoresTokensThePrimaryKeyAndItsPassphrase) {
    EXPECT_FALSE(await(rig.connector->isConnected()));
    signIn();
    EXPECT_TRUE(await(rig.connector->isConnected()));
    EXPECT_EQ(stored(proton_keys::accessToken), QStringLiteral("access-1"));
    EXPECT_EQ(stored(proton_keys::refreshToken), QStringLiteral("refresh-1"));
    // k2 is the key marked Primary 1, and the passphrase has to come from the salt with that same
    // ID.
    EXPECT_EQ(stored(proton_keys::privateKey), QStringLiteral("KEY-2"));
    EXPECT_EQ(stored(proton_keys::keyPassphrase), expectedPassphrase("YWAaGWWhZ6eglidieV9xiV=="));
    // The password itself goes nowhere: not in a request, not in the store.
    for (const auto& r : rig.api.server.requests()) {
        EXPECT_FALSE(r.body.contains(rig.api.password.toUtf8())) << r.path.toStdString();
    }
    for (const QString& v : rig.store->values) {
        EXPECT_NE(v, rig.api.password);
    }
    EXPECT_EQ(await(rig.connector->protonAccessToken()), QStringLiteral("access-1"));
}

TEST_F(ProtonSignIn, WithoutAPrimaryKeyOrAMatchingSaltTheFirstEntriesServe) {
    // No key is marked primary, so the first, k1, is taken. No salt has that ID, so the first salt
    // serves, even though the second belongs to a listed key.
    rig.api.keys = {{{"ID", "k1"}, {"PrivateKey", "KEY-1"}},
                    {{"ID", "k2"}, {"Primary", 0}, {"PrivateKey", "KEY-2"}}};
    rig.api.keySalts = {{{"ID", "other"}, {"KeySalt", "AAECAwQFBgcICQoLDA0ODw=="}},
                        {{"ID", "k2"}, {"KeySalt", "YWAaGWWhZ6eglidieV9xiV=="}}};
    signIn();
    EXPECT_EQ(stored(proton_keys::privateKey), QStringLiteral("KEY-1"));
    EXPECT_EQ(stored(proton_keys::keyPassphrase), expectedPassphrase("AAECAwQFBgcICQoLDA0ODw=="));
}

TEST_F(ProtonSignIn, NoKeysOrSaltsStillSignsInButStoresNoKey) {
    for (const bool emptyKeys : {true, false}) {
        // Drops the token of the first round, which would make isConnected true whatever the
        // second sign-in did. Missing keys and missing salts end alike: neither the key nor the
        // passphrase is stored on its own.
        rig.store->values.clear();
        (emptyKeys ? rig.api.keys : rig.api.keySalts) = nlohmann::json::array();
        signIn();
        EXPECT_TRUE(await(rig.connector->isConnected()));
        EXPECT_FALSE(stored(proton_keys::keyPassphrase));
        EXPECT_FALSE(stored(proton_keys::privateKey));
    }
}

TEST_F(ProtonSignIn, AFailedKeyStepLeavesTheTokensAndTheEarlierKey) {
    signIn();
    // Primary is a text where a number is expected, so the login breaks after the new tokens were
    // stored, and the key of the earlier login stays as it was.
    rig.api.keys = {{{"ID", "k9"}, {"Primary", "yes"}, {"PrivateKey", "KEY-9"}}};
    rig.api.accessToken = QStringLiteral("access-2");
    EXPECT_EQ(failureOfTask(rig.connector->protonSrpLogin(rig.api.email, rig.api.password)).code,
              QStringLiteral("proton_reply_invalid"));
    EXPECT_EQ(stored(proton_keys::accessToken), QStringLiteral("access-2"));
    EXPECT_EQ(stored(proton_keys::privateKey), QStringLiteral("KEY-2"));
}

TEST_F(ProtonSignIn, ARefusedOrUnprovenSignInStoresNothing) {
    const auto expectNothingStored = [&](const char* what) {
        for (const QString& key : kAllKeys) {
            EXPECT_FALSE(stored(key)) << what << " " << key.toStdString();
        }
    };
    // The three failures share a store that no login has filled, and each switch is reset before
    // the next, so an entry found would come from the failure just caused.
    rig.api.omitAccessToken = true;
    const AppError noToken = test::appErrorOf([&] { signIn(); });
    EXPECT_EQ(QString::fromStdString(noToken.what()),
              QStringLiteral("Exception: Authentication failed: no access token received"));
    expectNothingStored("no access token");

    rig.api.omitAccessToken = false;
    // The service's proof is wrong here although the password is right; the client has to check it
    // before it stores a token.
    rig.api.wrongServerProof = true;
    EXPECT_EQ(test::failureOf([&] { signIn(); }).code, QStringLiteral("proton_server_proof_mismatch"));
    expectNothingStored("wrong server proof");

    rig.api.wrongServerProof = false;
    const auto wrong = test::thrownBy<HttpError>(
        [&] { await(rig.connector->protonSrpLogin(rig.api.email, QStringLiteral("wrong"))); });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status(), 422);
    expectNothingStored("wrong password");
}

TEST_F(ProtonSignIn, AnIncompleteAuthInfoReplyFailsBeforeAnyProof) {
    for (const char* missing : {"Modulus", "ServerEphemeral", "Salt", "SRPSession"}) {
        // The lambda builds the full reply and erases one field, so each round differs from it by
        // that field alone.
        rig.api.server.route("POST", "/api/auth/info", test::FakeReply::json(200, [&] {
                                 nlohmann::json r = {{"Modulus", b64(test::srpTestModulus())},
                                                     {"ServerEphemeral", b64(QByteArray(256, '\x07'))},
                                                     {"Salt", "c2FsdA=="},
                                                     {"SRPSession", "s"}};
                                 r.erase(missing);
                                 return r;
                             }()));
        EXPECT_EQ(test::failureOf([&] { signIn(); }).code, QStringLiteral("proton_reply_invalid")) << missing;
    }
    // Here all the fields are present, but the modulus is not base64, which gives the same failure
    // code.
    rig.api.server.route(
        "POST", "/api/auth/info",
        test::FakeReply::json(
            200, {{"Modulus", "@@@"}, {"ServerEphemeral", "AA=="}, {"Salt", "AA=="}, {"SRPSession", "s"}}));
    EXPECT_EQ(test::failureOf([&] { signIn(); }).code, QStringLiteral("proton_reply_invalid"));
    EXPECT_TRUE(rig.api.server.requestsTo("/api/auth").empty());
}

TEST_F(ProtonSignIn, ConnectAsksForTheLoginAndACancelSendsNothing) {
    auto ui = std::make_shared<test::ScriptedUiContext>();
    // With no login set the prompt counts as cancelled: connect returns normally and sends no
    // request.
    await(rig.connector->connect(ui));
    EXPECT_EQ(ui->asked, 1);
    EXPECT_TRUE(rig.api.server.requests().empty());
    EXPECT_FALSE(await(rig.connector->isConnected()));

    ui->login = ProtonPassLogin{rig.api.email, rig.api.password};
    await(rig.connector->connect(ui));
    EXPECT_TRUE(await(rig.connector->isConnected()));

    await(rig.connector->disconnect());
    EXPECT_FALSE(await(rig.connector->isConnected()));
    for (const QString& key : kAllKeys) {
        EXPECT_FALSE(stored(key)) << key.toStdString();
    }
    const auto notConnected =
        test::thrownBy<ExternalStateError>([&] { await(rig.connector->protonAccessToken()); });
    ASSERT_TRUE(notConnected);
    EXPECT_EQ(QString::fromStdString(notConnected->what()),
              QStringLiteral("Bad state: Proton Pass not connected"));
}

TEST_F(ProtonSignIn, AnEmptyStoredTokenIsNotConnected) {
    // An entry that exists but is empty counts the same as a missing token.
    rig.store->values.insert(proton_keys::accessToken, QString());
    EXPECT_FALSE(await(rig.connector->isConnected()));
}

TEST_F(ProtonSignIn, ThePasswordProofGoesToNoPlainHttpHost) {
    // Shares the rig's store and clock; the base URL is what differs, and the login refuses it
    // with a code of its own.
    auto connector = rig.makeConnector(QStringLiteral("http://proton.example/api"));
    EXPECT_EQ(failureOfTask(connector->protonSrpLogin(rig.api.email, rig.api.password)).code,
              QStringLiteral("proton_insecure_url"));
    EXPECT_TRUE(rig.api.server.requests().empty());
}

} // namespace
} // namespace kelvory
