#include "exchange/openpgp/pgp_message.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"

#include "tests/proton/gpg_home.h"
#include "tests/support/failures.h"
#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

namespace kelvory {
namespace {

using test::GpgHome;

const QString kPassphrase = QStringLiteral("$2y$10$WUHhXETkX0fnYkrqZU3ta.zAg8wz.r6iCfkFtT1wTSfwmgAa4nzgu");
const QString kRsa = QStringLiteral("rsa@kelvory.test");
const QString kEcc = QStringLiteral("ecc@kelvory.test");
const QString kStranger = QStringLiteral("stranger@kelvory.test");

crypto::ByteView bytes(const QByteArray& b) {
    return crypto::view(b);
}

std::vector<PgpSecretKey> unlockAll(const QByteArray& octets, const QString& passphrase) {
    std::vector<PgpSecretKey> keys;
    for (const PgpPacket& p : parsePgpPackets(bytes(octets))) {
        if (p.tag == 5 || p.tag == 7) {
            if (auto key = unlockPgpSecretKey(p.body, passphrase)) {
                keys.push_back(std::move(*key));
            }
        }
    }
    return keys;
}

QByteArray keyIdOf(const PgpSecretKey& key) {
    return std::visit([](const auto& k) { return k.keyId; }, key);
}

// The body of the n-th packet of a tag, copied so a test may change it.
QByteArray packetBody(const QByteArray& octets, int tag, int nth = 0) {
    for (const PgpPacket& p : parsePgpPackets(bytes(octets))) {
        if (p.tag == tag && nth-- == 0) {
            return crypto::toByteArray(p.body);
        }
    }
    return {};
}

// Where a version-4 RSA key body's S2K usage octet stands: after the version, the date, the
// algorithm and the two public numbers.
int rsaUsageOffset(const QByteArray& body) {
    PgpReader in(bytes(body), 6);
    in.mpi();
    in.mpi();
    return static_cast<int>(in.position());
}

class OpenPgpWithGpg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_gpg = new GpgHome();
        s_gpg->makeKey(kRsa, true, kPassphrase);
        s_gpg->makeKey(kEcc, false, kPassphrase);
        s_gpg->makeKey(kStranger, false, QStringLiteral("another"));
        s_rsaKey = new QByteArray(dearmorPgp(s_gpg->armoredSecretKey(kRsa, kPassphrase)));
        s_eccKey = new QByteArray(dearmorPgp(s_gpg->armoredSecretKey(kEcc, kPassphrase)));
    }
    static void TearDownTestSuite() {
        delete s_rsaKey;
        delete s_eccKey;
        delete s_gpg;
    }

    static std::vector<PgpSecretKey> heldKeys() {
        auto keys = unlockAll(*s_rsaKey, kPassphrase);
        for (auto& k : unlockAll(*s_eccKey, kPassphrase)) {
            keys.push_back(std::move(k));
        }
        return keys;
    }

    static inline GpgHome* s_gpg = nullptr;
    static inline QByteArray* s_rsaKey = nullptr;
    static inline QByteArray* s_eccKey = nullptr;
};

TEST_F(OpenPgpWithGpg, MessagesGpgMadeForEitherKeyKindOpenWithAndWithoutCompression) {
    const auto keys = heldKeys();
    const QByteArray secret = crypto::secureRandomBytes(32);
    for (const QString& recipient : {kRsa, kEcc}) {
        for (const char* compression : {"zlib", "zip", "none"}) {
            for (const bool hidden : {false, true}) {
                QStringList extra{QStringLiteral("--compress-algo"), QString::fromLatin1(compression)};
                if (hidden) {
                    extra << QStringLiteral("--throw-keyids");
                }
                const QByteArray message = s_gpg->encrypt(secret, {recipient}, extra);
                const auto clear = decryptPgpMessage(bytes(message), keys);
                ASSERT_TRUE(clear.has_value())
                    << recipient.toStdString() << " " << compression << " " << hidden;
                EXPECT_EQ(clear->toByteArray(), secret);
            }
        }
    }
}

TEST_F(OpenPgpWithGpg, AMessageForSeveralRecipientsOpensWhereverOurKeyPacketStands) {
    const auto keys = heldKeys();
    const QByteArray secret("share key octets");
    for (const QStringList& recipients : {QStringList{kStranger, kEcc}, QStringList{kEcc, kStranger},
                                          QStringList{kRsa, kStranger}, QStringList{kStranger, kRsa}}) {
        for (const bool hidden : {false, true}) {
            const QByteArray message = s_gpg->encrypt(
                secret, recipients, hidden ? QStringList{QStringLiteral("--throw-keyids")} : QStringList{});
            const auto clear = decryptPgpMessage(bytes(message), keys);
            ASSERT_TRUE(clear.has_value())
                << recipients.join(QLatin1Char(',')).toStdString() << " " << hidden;
            EXPECT_EQ(clear->toByteArray(), secret);
        }
    }
}

TEST_F(OpenPgpWithGpg, AMessageForSomeoneElseOpensWithNone) {
    const QByteArray message = s_gpg->encrypt("x", {kStranger}, {QStringLiteral("--throw-keyids")});
    EXPECT_FALSE(decryptPgpMessage(bytes(message), heldKeys()).has_value());
    EXPECT_FALSE(decryptPgpMessage(bytes(message), {}).has_value());
}

TEST_F(OpenPgpWithGpg, UnlockedKeysCarryTheKeyIdsGpgGivesThem) {
    const auto rsa = unlockAll(*s_rsaKey, kPassphrase);
    const auto ecc = unlockAll(*s_eccKey, kPassphrase);
    // RSA: the signing key and its subkey; Ed25519 signs only, so just the Curve25519 subkey.
    ASSERT_EQ(rsa.size(), 2u);
    ASSERT_EQ(ecc.size(), 1u);
    EXPECT_EQ(keyIdOf(rsa[1]).toHex().toUpper(), s_gpg->subkeyId(kRsa).toLatin1());
    EXPECT_EQ(keyIdOf(ecc[0]).toHex().toUpper(), s_gpg->subkeyId(kEcc).toLatin1());
    const auto& ecdh = std::get<PgpEcdhSecretKey>(ecc[0]);
    EXPECT_EQ(ecdh.curveOid, pgp::kCurve25519Oid);
    EXPECT_EQ(ecdh.fingerprint.right(8), ecdh.keyId);
}

TEST_F(OpenPgpWithGpg, AWrongPassphraseUnlocksNoKeyRatherThanAGarbledOne) {
    EXPECT_TRUE(unlockAll(*s_rsaKey, QStringLiteral("wrong")).empty());
    EXPECT_TRUE(unlockAll(*s_eccKey, kPassphrase + QStringLiteral("x")).empty());
}

TEST_F(OpenPgpWithGpg, ATamperedDataPacketGivesNoneEvenWhereTheRestDecrypts) {
    const auto keys = heldKeys();
    QByteArray message =
        s_gpg->encrypt("0123456789abcdef0123456789abcdef", {kEcc}, {QStringLiteral("-z"), "0"});
    ASSERT_TRUE(decryptPgpMessage(bytes(message), keys).has_value());
    message[message.size() - 1] = static_cast<char>(message.back() ^ 0x01); // inside the detection code
    EXPECT_FALSE(decryptPgpMessage(bytes(message), keys).has_value());
}

TEST_F(OpenPgpWithGpg, AnEcdhKeyOnAnotherCurveGivesNoMessageKey) {
    auto keys = unlockAll(*s_eccKey, kPassphrase);
    const QByteArray message = s_gpg->encrypt("x", {kEcc});
    const QByteArray keyPacket = packetBody(message, 1);
    ASSERT_TRUE(ecdhMessageKey(bytes(keyPacket), keys).has_value());
    std::get<PgpEcdhSecretKey>(keys[0]).curveOid = QByteArray::fromHex("2a8648ce3d030107"); // P-256
    EXPECT_FALSE(ecdhMessageKey(bytes(keyPacket), keys).has_value());
}

TEST_F(OpenPgpWithGpg, KeyPacketsOutsideTheSubsetGiveNoneOrTheirFailure) {
    const QByteArray subkey = packetBody(*s_rsaKey, 7);
    const int usage = rsaUsageOffset(subkey);
    ASSERT_EQ(static_cast<std::uint8_t>(subkey[usage]), 254);
    const auto changed = [&](int offset, char value) {
        QByteArray b = subkey;
        b[offset] = value;
        return b;
    };
    EXPECT_FALSE(unlockPgpSecretKey(bytes(changed(0, 3)), kPassphrase).has_value()) << "version 3";
    EXPECT_FALSE(unlockPgpSecretKey(bytes(changed(usage, 1)), kPassphrase).has_value()) << "usage 1";
    EXPECT_FALSE(unlockPgpSecretKey(bytes(changed(usage, static_cast<char>(253))), kPassphrase).has_value());
    EXPECT_EQ(test::failureOf([&] { unlockPgpSecretKey(bytes(changed(usage + 1, 3)), kPassphrase); }).detail,
              QStringLiteral("Unsupported sym algo 3"));
    // After the cipher: the S2K type, then its hash.
    EXPECT_EQ(test::failureOf([&] { unlockPgpSecretKey(bytes(changed(usage + 3, 4)), kPassphrase); }).detail,
              QStringLiteral("S2K unsupported hash algo 4"));
    // The Ed25519 signing key.
    const QByteArray eddsa = packetBody(*s_eccKey, 5);
    ASSERT_EQ(static_cast<std::uint8_t>(eddsa[5]), pgp::kEdDsa);
    EXPECT_FALSE(unlockPgpSecretKey(bytes(eddsa), kPassphrase).has_value());
}

// Messages gpg makes that this reader does not read: each fails naming why, and the same
// wherever the reason stands (at the top, or inside the encrypted or compressed data).
TEST_F(OpenPgpWithGpg, AMessageOutsideTheSubsetFailsNamingWhyAtEveryLevel) {
    const auto keys = heldKeys();
    // Over 512 octets of input from a pipe, gpg writes the literal packet in parts; compressed,
    // the rest stays small enough for whole lengths around it.
    const QByteArray large(2000, 'k');
    const struct {
        const char* what;
        QByteArray message;
        const char* why;
    } cases[] = {
        {"partial lengths at the top", s_gpg->encrypt(large, {kEcc}, {QStringLiteral("-z"), "0"}),
         "Partial body length not supported"},
        {"partial lengths inside compressed data",
         s_gpg->encrypt(large, {kEcc}, {QStringLiteral("--compress-algo"), QStringLiteral("zlib")}),
         "Partial body length not supported"},
        {"partial lengths inside ZIP data",
         s_gpg->encrypt(large, {kRsa}, {QStringLiteral("--compress-algo"), QStringLiteral("zip")}),
         "Partial body length not supported"},
        {"BZip2",
         s_gpg->encrypt("share key", {kEcc}, {QStringLiteral("--compress-algo"), QStringLiteral("bzip2")}),
         "Unsupported compression algo 3"},
        {"Twofish",
         s_gpg->encrypt("share key", {kRsa}, {QStringLiteral("--cipher-algo"), QStringLiteral("TWOFISH")}),
         "Unsupported sym algo 10"},
        {"signed",
         s_gpg->encrypt("share key", {kEcc},
                        {QStringLiteral("--passphrase"), kPassphrase, QStringLiteral("-u"), kEcc,
                         QStringLiteral("--sign")}),
         "Signed messages not supported"},
        {"passphrase only",
         s_gpg->gpg({QStringLiteral("--passphrase"), QStringLiteral("pw"), QStringLiteral("--symmetric")},
                    "share key"),
         "Passphrase-encrypted messages not supported"},
    };
    for (const auto& c : cases) {
        const Failure failure = test::failureOf([&] { decryptPgpMessage(bytes(c.message), keys); });
        EXPECT_EQ(failure.code, QString::fromLatin1(kPgpUnreadable)) << c.what;
        EXPECT_EQ(failure.detail, QString::fromLatin1(c.why)) << c.what;
    }
    // Not for us stays none, whatever the message holds.
    EXPECT_FALSE(decryptPgpMessage(bytes(cases[1].message), {}).has_value());
}

TEST(PgpPackets, HeaderAndLengthFormsFollowTheFormat) {
    // New format, two-octet length C0 00: 192 octets.
    QByteArray twoOctet = QByteArray::fromHex("cbc000") + QByteArray(192, 'a');
    auto packets = parsePgpPackets(bytes(twoOctet));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].tag, 11);
    EXPECT_EQ(packets[0].body.size(), 192u);
    // Old format, length type 3: the rest of the input, after a one-octet-length packet.
    const QByteArray old = QByteArray::fromHex("ac02aaaa"
                                               "a3"
                                               "0102030405");
    packets = parsePgpPackets(bytes(old));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].tag, 11);
    EXPECT_EQ(packets[1].tag, 8);
    EXPECT_EQ(crypto::toByteArray(packets[1].body), QByteArray::fromHex("0102030405"));
    // New format, five-octet length.
    packets = parsePgpPackets(bytes(QByteArray::fromHex("d2ff00000002abcd")));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].tag, 18);

    const struct {
        const char* hex;
        const char* message;
    } failures[] = {
        {"7f00", "Not a PGP packet"},
        {"cbe0aa", "Partial body length not supported"},
        {"cbfe", "Partial body length not supported"},
        {"cb05aaaa", "Truncated OpenPGP data"},
        {"ac", "Truncated OpenPGP data"},
    };
    for (const auto& f : failures) {
        const Failure failure = test::failureOf([&] { parsePgpPackets(bytes(QByteArray::fromHex(f.hex))); });
        EXPECT_EQ(failure.code, QString::fromLatin1(kPgpUnreadable)) << f.hex;
        EXPECT_EQ(failure.detail, QString::fromLatin1(f.message)) << f.hex;
    }
}

TEST(PgpArmour, HeaderLinesAndTheChecksumChangeNothing) {
    const QString bare =
        QStringLiteral("-----BEGIN PGP MESSAGE-----\n\nhQEMA5yg\nAAE=\n-----END PGP MESSAGE-----\n");
    const QString full =
        QStringLiteral("noise before\r\n  -----BEGIN PGP MESSAGE-----\r\nVersion: X\r\nComment: a b\r\n"
                       "\r\nhQEMA5yg  \r\n\r\nAAE=\r\n=abcd\r\nignored\r\n-----END PGP MESSAGE-----");
    EXPECT_EQ(dearmorPgp(bare), QByteArray::fromBase64("hQEMA5ygAAE="));
    EXPECT_EQ(dearmorPgp(full), dearmorPgp(bare));
    EXPECT_EQ(test::failureOf([] { dearmorPgp(QStringLiteral("-----BEGIN PGP X-----\n\n#!!\n")); }).code,
              QString::fromLatin1(kPgpUnreadable));
}

TEST(PgpS2k, DerivedKeysAgreeWithAnIndependentDerivation) {
    struct Case {
        int type, hash, count;
        const char* salt;
        const char* passphrase;
        std::size_t size;
    };
    const Case cases[] = {
        {0, 2, 0, "", "pass", 16},
        {1, 8, 0, "0102030405060708", "pass", 32},
        {3, 2, 65536, "a1a2a3a4a5a6a7a8", "pass", 32},
        {3, 1, 1024, "0001020304050607", "longer pass", 24},
        {3, 3, 2048, "0807060504030201", "ripe", 32},
        {3, 9, 65011712, "1112131415161718", "big", 32},
        {3, 10, 4096, "2122232425262728", "", 32},
        {3, 11, 16, "3132333435363738", "short count", 32},
    };
    nlohmann::json request = {{"cases", nlohmann::json::array()}};
    for (const Case& c : cases) {
        request["cases"].push_back({{"type", c.type},
                                    {"hash", c.hash},
                                    {"count", c.count},
                                    {"salt", c.salt},
                                    {"passphrase", c.passphrase},
                                    {"size", c.size}});
    }
    const auto expected = test::runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("s2k")}, request);
    ASSERT_TRUE(expected.is_object());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        PgpS2k s2k{c.type, c.hash, QByteArray::fromHex(c.salt), static_cast<std::uint32_t>(c.count)};
        const QByteArray pass(c.passphrase);
        EXPECT_EQ(pgpS2kKey(s2k, bytes(pass), c.size).toByteArray().toHex().toStdString(),
                  expected["keys"][i].get<std::string>())
            << "case " << i;
    }
    EXPECT_EQ(test::failureOf([] {
                  pgpS2kKey({3, 4, {}, 0}, {}, 16);
              }).detail,
              QStringLiteral("S2K unsupported hash algo 4"));
}

} // namespace
} // namespace kelvory
