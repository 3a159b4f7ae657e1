#include "exchange/kdbx/kdbx_inner_stream.h"
#include "exchange/kdbx/kdbx_reader.h"

#include "tests/exchange/kdbx_fixtures.h"
#include "tests/support/failures.h"
#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

#include <map>

using namespace kelvory;
using namespace kelvory::kdbx;
using kelvory::test::kPassword;
using kelvory::test::Maker;
using kelvory::test::PeerDatabase;
using kelvory::test::peerDatabase;

namespace {

SecureBytes password(const QString& text) {
    return SecureBytes::fromByteArray(text.toUtf8());
}

// The peer reports absent and empty fields alike as null or "".
QString peerText(const nlohmann::json& value) {
    return value.is_null() ? QString() : QString::fromStdString(value.get<std::string>());
}

QString ours(const KdbxEntry& entry, const char* key) {
    return entry.field(QString::fromLatin1(key)).value_or(QString());
}

QString codeOf(const std::function<void()>& call) {
    return test::appErrorOf(call).code();
}

struct MakerCase {
    const char* name;
    Maker maker;
    quint32 version;
};

class KdbxPeerFiles : public ::testing::TestWithParam<MakerCase> {};

} // namespace

TEST_P(KdbxPeerFiles, OpensWithEveryEntryAsTheToolReadsItBack) {
    const PeerDatabase& db = peerDatabase(GetParam().maker);
    ASSERT_FALSE(db.bytes.isEmpty());
    const KdbxDatabase opened = openKdbx(db.bytes, password(kPassword));
    EXPECT_EQ(opened.version, GetParam().version);

    std::map<QString, KdbxEntry> byUuid;
    for (const KdbxEntry& entry : opened.root.allEntries()) {
        byUuid[entry.uuid] = entry;
    }
    const nlohmann::json& expected = db.expected["entries"];
    ASSERT_EQ(byUuid.size(), expected.size());
    for (const nlohmann::json& want : expected) {
        const QString uuid = QString::fromStdString(want["uuid"].get<std::string>());
        SCOPED_TRACE(uuid.toStdString());
        ASSERT_TRUE(byUuid.count(uuid));
        const KdbxEntry& got = byUuid[uuid];
        EXPECT_EQ(ours(got, "Title"), peerText(want["title"]));
        EXPECT_EQ(ours(got, "UserName"), peerText(want["username"]));
        EXPECT_EQ(ours(got, "Password"), peerText(want["password"]));
        EXPECT_EQ(ours(got, "URL"), peerText(want["url"]));
        EXPECT_EQ(ours(got, "Notes"), peerText(want["notes"]));
        EXPECT_EQ(ours(got, "otp"), peerText(want["otp"]));
        ASSERT_TRUE(got.lastModificationTime);
        EXPECT_EQ(got.lastModificationTime->toString(Qt::ISODate).toStdString(),
                  want["mtime"].get<std::string>());
    }
}

TEST_P(KdbxPeerFiles, AWrongPasswordAndATamperedFileFailCleanly) {
    const PeerDatabase& db = peerDatabase(GetParam().maker);
    ASSERT_FALSE(db.bytes.isEmpty());
    EXPECT_EQ(codeOf([&] { openKdbx(db.bytes, password(QStringLiteral("wrong"))); }),
              kdbx_error::invalidCredentials);
    EXPECT_EQ(codeOf([&] { openKdbx(db.bytes, password(kPassword + QLatin1Char(' '))); }),
              kdbx_error::invalidCredentials);

    const KdbxHeader header = readKdbxHeader(db.bytes);
    // A byte of the encrypted body changed: version 4 refuses it by its block MAC, version 3
    // by its padding, its start bytes or its block hash.
    QByteArray body = db.bytes;
    body[header.headerSize + (body.size() - header.headerSize) / 2] ^= 0x01;
    const QString bodyCode = codeOf([&] { openKdbx(body, password(kPassword)); });
    if (header.major() == 4) {
        EXPECT_EQ(bodyCode, kdbx_error::corrupt);
    } else {
        EXPECT_TRUE(bodyCode == kdbx_error::corrupt || bodyCode == kdbx_error::invalidCredentials)
            << bodyCode.toStdString();
    }
    // A byte of the master seed changed.
    QByteArray seed = db.bytes;
    const qsizetype seedAt = seed.indexOf(header.masterSeed);
    ASSERT_GT(seedAt, 0);
    seed[seedAt] ^= 0x01;
    const QString seedCode = codeOf([&] { openKdbx(seed, password(kPassword)); });
    EXPECT_EQ(seedCode, header.major() == 4 ? kdbx_error::corrupt : kdbx_error::invalidCredentials);
    // Cut short anywhere after the header.
    EXPECT_NE(codeOf([&] { openKdbx(db.bytes.left(header.headerSize + 40), password(kPassword)); }), "none");
    EXPECT_EQ(codeOf([&] { openKdbx(db.bytes.left(header.headerSize - 3), password(kPassword)); }),
              kdbx_error::corrupt);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, KdbxPeerFiles,
    ::testing::Values(MakerCase{"KeePassXC31", Maker::keepassxc31, 0x00030001},
                      MakerCase{"KeePassXC41AfterAnEdit", Maker::keepassxc41, 0x00040001},
                      MakerCase{"PykeepassArgon2d", Maker::pykeepassArgon2d, 0x00040000},
                      MakerCase{"PykeepassChaCha20Argon2id", Maker::pykeepassChaCha20Argon2id, 0x00040000}),
    [](const ::testing::TestParamInfo<MakerCase>& made) { return std::string(made.param.name); });

TEST(KdbxReader, ListsSubgroupEntriesDepthFirstBeforeAGroupsOwn) {
    const KdbxDatabase db = openKdbx(peerDatabase(Maker::keepassxc31).bytes, password(kPassword));
    QStringList titles;
    for (const KdbxEntry& entry : db.root.allEntries()) {
        titles << ours(entry, "Title");
    }
    // Work/Servers, Work, Personal, Recycle Bin, then the root's own (a recycled entry's
    // history is not an entry).
    EXPECT_EQ(titles, (QStringList{"SSH box", "Mail", "", "Old login", "Root entry", "", "Doomed"}));
}

TEST(KdbxReader, RefusesKeyDerivationsBeyondItsLimitsBeforeDerivingAnything) {
    const QByteArray original = peerDatabase(Maker::pykeepassArgon2d).bytes;
    ASSERT_FALSE(original.isEmpty());
    // The variant dictionary's "M" (UInt64) and "I" (UInt64) entries, rewritten in place.
    const auto patched = [&](char key, quint64 value) {
        QByteArray bytes = original;
        const QByteArray marker =
            QByteArray("\x05\x01\x00\x00\x00", 5) + key + QByteArray("\x08\x00\x00\x00", 4);
        const qsizetype at = bytes.indexOf(marker);
        EXPECT_GT(at, 0);
        for (int i = 0; i < 8; ++i) {
            bytes[at + marker.size() + i] = char(value >> (8 * i));
        }
        return bytes;
    };
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('M', quint64(1) << 31)); }), kdbx_error::kdfUnsafe);
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('M', 1024)); }), kdbx_error::kdfUnsafe);
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('I', 1'000'000)); }), kdbx_error::kdfUnsafe);
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('I', 0)); }), kdbx_error::kdfUnsafe);
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('M', quint64(1) << 30)); }), "none");
}

TEST(KdbxReader, RefusesWhatIsNoKdbxFileOrNoVersionItReads) {
    EXPECT_EQ(codeOf([] { readKdbxHeader(QByteArray()); }), kdbx_error::notKdbx);
    EXPECT_EQ(codeOf([] { readKdbxHeader(QByteArray("PK\x03\x04 not a database at all")); }),
              kdbx_error::notKdbx);
    QByteArray v2 = peerDatabase(Maker::keepassxc31).bytes;
    v2[10] = 2; // major version 2
    EXPECT_EQ(codeOf([&] { readKdbxHeader(v2); }), kdbx_error::unsupportedVersion);
}

TEST(KdbxXml, RefusesADtdAndNestingWithoutEnd) {
    struct NoStream final : KdbxInnerStream {
        void apply(std::uint8_t*, std::size_t) override {}
    } stream;
    const QByteArray dtd = "<?xml version=\"1.0\"?><!DOCTYPE KeePassFile [<!ENTITY x \"boom\">]>"
                           "<KeePassFile><Root><Group><Name>&x;</Name></Group></Root></KeePassFile>";
    EXPECT_EQ(codeOf([&] { parseKdbxXml(dtd, stream, 4); }), kdbx_error::corrupt);
    QByteArray deep = "<KeePassFile><Root><Group>";
    for (int i = 0; i < 500; ++i) {
        deep += "<Group>";
    }
    EXPECT_EQ(codeOf([&] { parseKdbxXml(deep, stream, 4); }), kdbx_error::corrupt);
    const QByteArray plain =
        "<KeePassFile><Root><Group><Name>R</Name><Entry><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID>"
        "<String><Key>Title</Key><Value>T</Value></String></Entry></Group></Root></KeePassFile>";
    const KdbxXmlResult result = parseKdbxXml(plain, stream, 4);
    ASSERT_EQ(result.root.entries.size(), 1);
    EXPECT_EQ(result.root.entries[0].field("Title"), "T");
    EXPECT_FALSE(result.root.entries[0].lastModificationTime);
}
