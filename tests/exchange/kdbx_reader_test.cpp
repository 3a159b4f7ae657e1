/*
 * Checks the KDBX reader against databases made by independent tools and against damaged or
 * hand-written input. A database comes from a cache filled once per process, is opened, and is
 * compared with what its own tool read back; a test that damages one works on its own copy of the
 * bytes. Refusals are told apart by error code, because a wrong password, a corrupt file and an
 * excessive key derivation have to reach the user differently. The payload and XML tests go round
 * the encryption and call the gunzip and the parser directly.
 */
#include "exchange/kdbx/kdbx_inner_stream.h"
#include "exchange/kdbx/kdbx_reader.h"
#include "platform/inflate.h"

#include "tests/exchange/kdbx_fixtures.h"
#include "tests/support/failures.h"
#include "tests/support/peak_memory.h"
#include "tests/support/peer_process.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <zlib.h>

#include <map>

using namespace kelvory;
using namespace kelvory::kdbx;
using kelvory::test::kPassword;
using kelvory::test::Maker;
using kelvory::test::PeerDatabase;
using kelvory::test::peerDatabase;

namespace {

// The key is derived from UTF-8 bytes. The check mark in kPassword lies outside Latin-1, so any
// other encoding would fail to open the tools' files.
SecureBytes password(const QString& text) {
    return SecureBytes::fromByteArray(text.toUtf8());
}

// The peer reports absent and empty fields alike as null or "".
QString peerText(const nlohmann::json& value) {
    // The null test has to come first, since get<std::string>() throws on a JSON null. A null
    // QString compares equal to an empty one, so either form of the peer's answer matches.
    return value.is_null() ? QString() : QString::fromStdString(value.get<std::string>());
}

// An absent field turns into a null QString, which equals an empty one. This matches peerText, but
// it also hides whether the field was there; tests that care compare entry.field() itself.
QString ours(const KdbxEntry& entry, const char* key) {
    return entry.field(QString::fromLatin1(key)).value_or(QString());
}

// Turns a call into the code of the error it throws. A call that goes through gives "none", so the
// same helper can also assert that something is accepted.
QString codeOf(const std::function<void()>& call) {
    return test::appErrorOf(call).code();
}

// The gzip member a KDBX payload is, made with zlib.
QByteArray gzipped(const QByteArray& data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // wrapper.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the worst case for this input, so one deflate call with Z_FINISH is enough
    // and no output loop is needed.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    // zlib's next_in is not const by default, though deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cut to the bytes really written, so that the gzip trailer ends the array. The tests below
    // find the length field by counting back from the end.
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

struct MakerCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    Maker maker;
    // Major version in the upper 16 bits, minor in the lower: 0x00030001 is 3.1 and 0x00040000 is
    // 4.0.
    quint32 version;
};

class KdbxPeerFiles : public ::testing::TestWithParam<MakerCase> {};

} // namespace

TEST_P(KdbxPeerFiles, OpensWithEveryEntryAsTheToolReadsItBack) {
    const PeerDatabase& db = peerDatabase(GetParam().maker);
    ASSERT_FALSE(db.bytes.isEmpty());
    const KdbxDatabase opened = openKdbx(db.bytes, password(kPassword));
    EXPECT_EQ(opened.version, GetParam().version);

    // Keyed by UUID, so the order in which the tool lists its entries does not matter. Two entries
    // with the same UUID would fold into one and show up in the size check below.
    std::map<QString, KdbxEntry> byUuid;
    for (const KdbxEntry& entry : opened.root.allEntries()) {
        byUuid[entry.uuid] = entry;
    }
    // Notes written as a CDATA section with a CR and a CR LF in it read as the tool reads them.
    if (GetParam().maker == Maker::pykeepassCdataNotes) {
        // A missing key counts as false, so the case cannot pass on a file in which the tool never
        // wrote the CDATA section.
        ASSERT_EQ(db.expected.value("cdata_written", false), true);
    }
    const nlohmann::json& expected = db.expected["entries"];
    // With equal sizes and each expected UUID found below, the reader has neither lost an entry
    // nor invented one.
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
        // Custom fields, and which of them the file protects, as the tool reads them.
        for (const auto& [key, field] : want["custom"].items()) {
            const QString name = QString::fromStdString(key);
            // Compared as an optional, unlike the standard fields above: a custom field that is
            // missing fails here even where the tool reports an empty value.
            EXPECT_EQ(got.field(name), QString::fromStdString(field["value"].get<std::string>())) << key;
            EXPECT_EQ(got.protectedKeys.contains(name), field["protected"].get<bool>()) << key;
        }
        // Has to stop the test, because the next check dereferences the optional.
        ASSERT_TRUE(got.lastModificationTime);
        // Compared as ISO text, in which UTC shows as a trailing Z, so the right clock time in the
        // wrong zone would fail too.
        EXPECT_EQ(got.lastModificationTime->toString(Qt::ISODate).toStdString(),
                  want["mtime"].get<std::string>());
    }
}

TEST_P(KdbxPeerFiles, AWrongPasswordAndATamperedFileFailCleanly) {
    const PeerDatabase& db = peerDatabase(GetParam().maker);
    ASSERT_FALSE(db.bytes.isEmpty());
    EXPECT_EQ(codeOf([&] { openKdbx(db.bytes, password(QStringLiteral("wrong"))); }),
              kdbx_error::invalidCredentials);
    // One trailing space makes another password: nothing may trim what the user typed.
    EXPECT_EQ(codeOf([&] { openKdbx(db.bytes, password(kPassword + QLatin1Char(' '))); }),
              kdbx_error::invalidCredentials);

    // Read from the intact file, since the header's size and seed tell where to do the damage
    // below.
    const KdbxHeader header = readKdbxHeader(db.bytes);
    // A byte of the encrypted body changed: version 4 refuses it by its block MAC, version 3
    // by its padding, its start bytes or its block hash.
    QByteArray body = db.bytes;
    // The middle of what follows the header: with a header of 200 bytes in a file of 1200 this is
    // byte 700. The XOR is sure to change the byte, and writing to the copy detaches it from the
    // cached database.
    body[header.headerSize + (body.size() - header.headerSize) / 2] ^= 0x01;
    const QString bodyCode = codeOf([&] { openKdbx(body, password(kPassword)); });
    if (header.major() == 4) {
        EXPECT_EQ(bodyCode, kdbx_error::corrupt);
    } else {
        // Version 3 has no MAC to check before decrypting, so damage can look just like a wrong
        // key. Both codes are right here.
        EXPECT_TRUE(bodyCode == kdbx_error::corrupt || bodyCode == kdbx_error::invalidCredentials)
            << bodyCode.toStdString();
    }
    // A byte of the master seed changed.
    QByteArray seed = db.bytes;
    const qsizetype seedAt = seed.indexOf(header.masterSeed);
    // The seed stands in the header as raw bytes. A result of -1 would mean it was not found, and
    // 0 is impossible because the file signature comes first.
    ASSERT_GT(seedAt, 0);
    seed[seedAt] ^= 0x01;
    const QString seedCode = codeOf([&] { openKdbx(seed, password(kPassword)); });
    // Version 4 keeps a hash of its header, so the change is seen as damage. In version 3 the
    // altered seed yields another key, which cannot be told from a wrong password.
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
                      MakerCase{"PykeepassChaCha20Argon2id", Maker::pykeepassChaCha20Argon2id, 0x00040000},
                      MakerCase{"PykeepassCdataNotes", Maker::pykeepassCdataNotes, 0x00040000}),
    [](const ::testing::TestParamInfo<MakerCase>& made) { return std::string(made.param.name); });

// The whole list is compared in order, so a change in the traversal shows even when no entry is
// lost. The empty strings are entries without a title, which have to stay in the list.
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

// Calls readKdbxHeader alone, with no password at hand, so a refusal here must come from reading
// the parameters.
TEST(KdbxReader, RefusesKeyDerivationsBeyondItsLimitsBeforeDerivingAnything) {
    const QByteArray original = peerDatabase(Maker::pykeepassArgon2d).bytes;
    ASSERT_FALSE(original.isEmpty());
    // The variant dictionary's "M" (UInt64) and "I" (UInt64) entries, rewritten in place.
    const auto patched = [&](char key, quint64 value) {
        QByteArray bytes = original;
        // A dictionary entry is a type byte, the key's length, the key, the value's length and the
        // value, with lengths as 32-bit little-endian numbers. The explicit sizes 5 and 4 are
        // needed because the literals hold zero bytes, which would end a C string.
        const QByteArray marker =
            QByteArray("\x05\x01\x00\x00\x00", 5) + key + QByteArray("\x08\x00\x00\x00", 4);
        const qsizetype at = bytes.indexOf(marker);
        EXPECT_GT(at, 0);
        for (int i = 0; i < 8; ++i) {
            // Little-endian, lowest byte first: 1 << 31 is stored as 00 00 00 80 00 00 00 00. The
            // value keeps its eight bytes, so nothing after it moves.
            bytes[at + marker.size() + i] = char(value >> (8 * i));
        }
        return bytes;
    };
    // M counts bytes: 2 GiB is too much and 1024 bytes too little. The iteration count is likewise
    // refused at both ends.
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('M', quint64(1) << 31)); }), kdbx_error::kdfUnsafe);
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('M', 1024)); }), kdbx_error::kdfUnsafe);
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('I', 1'000'000)); }), kdbx_error::kdfUnsafe);
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('I', 0)); }), kdbx_error::kdfUnsafe);
    // 1 GiB is still accepted, which also shows that the refusals above come from the values and
    // not from the patching.
    EXPECT_EQ(codeOf([&] { readKdbxHeader(patched('M', quint64(1) << 30)); }), "none");
}

TEST(KdbxReader, RefusesWhatIsNoKdbxFileOrNoVersionItReads) {
    EXPECT_EQ(codeOf([] { readKdbxHeader(QByteArray()); }), kdbx_error::notKdbx);
    EXPECT_EQ(codeOf([] { readKdbxHeader(QByteArray("PK\x03\x04 not a database at all")); }),
              kdbx_error::notKdbx);
    QByteArray v2 = peerDatabase(Maker::keepassxc31).bytes;
    // Two 4-byte signatures come first, then the minor version in bytes 8 and 9 and the major in
    // 10 and 11, little-endian. Byte 10 is therefore the low byte of the major version.
    v2[10] = 2; // major version 2
    EXPECT_EQ(codeOf([&] { readKdbxHeader(v2); }), kdbx_error::unsupportedVersion);
}

// The payload's gunzip: bounded, and telling an output past the bound from damaged data, as
// the reader reports them apart (kdbx_too_large, kdbx_corrupt).
TEST(KdbxPayload, GunzipsWithinTheBoundAndTellsTooLargeFromDamaged) {
    QByteArray plain;
    for (int i = 0; i < 20000; ++i) {
        plain += QByteArray::number(i) + " <Entry/>\n";
    }
    const QByteArray packed = gzipped(plain);
    // The span only points into the array. A temporary passed here lives to the end of the full
    // expression, which is long enough for a direct call to inflateData.
    const auto bytes = [](const QByteArray& b) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                             std::size_t(b.size()));
    };
    InflateFailure why = InflateFailure::malformed;
    // The limit is exactly the plain size, 288,890 bytes, so the bound is inclusive; one byte less
    // is refused below.
    const std::optional<SecureBytes> out =
        inflateData(bytes(packed), DeflateWrapping::gzip, std::size_t(plain.size()), &why);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->toByteArray(), plain);

    EXPECT_FALSE(inflateData(bytes(packed), DeflateWrapping::gzip, std::size_t(plain.size()) - 1, &why));
    EXPECT_EQ(why, InflateFailure::tooLarge);
    // A small member that says it unpacks to 4 GiB: refused by its own length check, without
    // the buffer the claim asks for.
    QByteArray lying = gzipped("tiny");
    // The last four bytes of a gzip member give the unpacked length, little-endian. All ones claim
    // 4,294,967,295 bytes where four are packed.
    lying.replace(lying.size() - 4, 4, QByteArray(4, '\xff'));
    EXPECT_FALSE(inflateData(bytes(lying), DeflateWrapping::gzip, KdbxLimits::maxPayloadSize, &why));
    EXPECT_EQ(why, InflateFailure::malformed);
    // Nine bytes are the 8-byte trailer and the last byte of the compressed data, so the stream
    // breaks off before its end.
    EXPECT_FALSE(inflateData(bytes(packed.left(packed.size() - 9)), DeflateWrapping::gzip,
                             KdbxLimits::maxPayloadSize, &why));
    EXPECT_EQ(why, InflateFailure::malformed);
    QByteArray flipped = packed;
    flipped[flipped.size() / 2] ^= 0x20;
    // Set to the other answer first, so that the expected one can only come from the call.
    why = InflateFailure::tooLarge;
    EXPECT_FALSE(inflateData(bytes(flipped), DeflateWrapping::gzip, KdbxLimits::maxPayloadSize, &why));
    EXPECT_EQ(why, InflateFailure::malformed);
}

// The trailer's length is the sender's word: a payload that claims 4 GiB gets no buffer of that
// size, only what it really inflates to, before its length check refuses it.
TEST(KdbxPayload, ALyingTrailerIsRefusedWithoutTheBufferItClaims) {
    QByteArray plain(512 * 1024, Qt::Uninitialized);
    // Random data hardly compresses, so the member stays near 512 KiB. The fixed seed gives the
    // same bytes on each run, and fillRange counts in 32-bit words: 524,288 / 4 = 131,072.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(plain.data()), plain.size() / 4);
    QByteArray lying = gzipped(plain);
    lying.replace(lying.size() - 4, 4, QByteArray(4, '\xff'));
    const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(lying.constData()),
                                              std::size_t(lying.size()));
    InflateFailure why = InflateFailure::tooLarge;
    std::optional<SecureBytes> out;
    qint64 growth = -1;
    {
        // Lives just around the call, so that building the input above is not counted in the
        // growth.
        const test::PeakMemory peak;
        out = inflateData(input, DeflateWrapping::gzip, KdbxLimits::maxPayloadSize, &why);
        growth = peak.growthBytes();
    }
    EXPECT_FALSE(out);
    EXPECT_EQ(why, InflateFailure::malformed);
    // A negative growth means that no measurement was had, and the memory check is then left out.
    // The limit of 16 MiB is 32 times the real payload and a small fraction of the claim.
    if (growth >= 0) {
        EXPECT_LT(growth, qint64(16) << 20) << "measured as " << test::PeakMemory::method();
    }
}

TEST(KdbxXml, RefusesADtdAndNestingWithoutEnd) {
    // Leaves bytes as they are, so a protected value in these documents is simply the base64 of
    // its plain text.
    struct NoStream final : KdbxInnerStream {
        void apply(std::uint8_t*, std::size_t) override {}
    } stream;
    // The entity is declared correctly and would expand to "boom"; the document is refused for
    // having a DTD at all.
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
    // The entry has no times, and that must stay visible as an empty optional instead of some
    // default date.
    EXPECT_FALSE(result.root.entries[0].lastModificationTime);
}

// A large document: every entry's resolved text and protected value comes out whole and in
// order, and the document cut short is refused.
TEST(KdbxXml, ReadsALargeDocumentWhole) {
    struct NoStream final : KdbxInnerStream {
        void apply(std::uint8_t*, std::size_t) override {}
    } stream;
    QByteArray xml = "<KeePassFile><Root><Group><Name>R</Name>";
    for (int i = 0; i < 3000; ++i) {
        // The padding runs from 0 to 96 characters, so entries differ in length and their tags and
        // values fall at shifting offsets in the document.
        const QByteArray secret = "secret " + QByteArray::number(i) + " " + QByteArray(i % 97, 'x');
        xml += "<Entry><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><String><Key>Title</Key><Value>Entry " +
               QByteArray::number(i) + " &amp; &#x263A;</Value></String><String><Key>Password</Key>" +
               "<Value Protected=\"True\">" + secret.toBase64() + "</Value></String></Entry>";
    }
    xml += "</Group></Root></KeePassFile>";
    // Keeps the document above 262,144 bytes should someone shorten the loop or the entries.
    ASSERT_GT(xml.size(), 4 * (64 << 10));
    const KdbxXmlResult result = parseKdbxXml(xml, stream, 4);
    // All the entries carry the same UUID, so this also shows that the parser keeps duplicates.
    ASSERT_EQ(result.root.entries.size(), 3000);
    for (int i = 0; i < 3000; ++i) {
        const KdbxEntry& entry = result.root.entries[i];
        ASSERT_EQ(entry.field("Title"), QStringLiteral("Entry %1 & \u263A").arg(i)) << i;
        ASSERT_EQ(entry.field("Password"), QStringLiteral("secret %1 ").arg(i) + QString(i % 97, u'x')) << i;
    }
    // The last two closing tags take 7 + 14 = 21 characters. Cutting 20 leaves a lone "<" after
    // 3000 complete entries, and even so nothing is returned.
    EXPECT_EQ(codeOf([&] { parseKdbxXml(xml.left(xml.size() - 20), stream, 4); }), kdbx_error::corrupt);
}

// What any writer of the format may put in its XML, and what no well-formed document holds.
TEST(KdbxXml, ReadsWhatAWriterMayWriteAndRefusesWhatIsNotWellFormed) {
    struct NoStream final : KdbxInnerStream {
        void apply(std::uint8_t*, std::size_t) override {}
    } stream;
    const QByteArray wellFormed =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<!-- by hand -->\n"
        "<KeePassFile>\r\n\t<Root><Group><Name>R</Name>\n"
        "<Entry><UUID> AAECAwQFBgcICQoLDA0ODw== </UUID>\n"
        "<String><Key>Title</Key><Value>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#65;&#x42;&#x1F600;"
        "</Value></String>\n"
        "<String><Key>Notes</Key><Value>one\r\ntwo\rthree&#13;</Value></String>\n"
        "<String><Key>URL</Key><Value><![CDATA[https://x.example/?a=1&b=<2>]]></Value></String>\n"
        "<String><Key>Extra</Key><Value><![CDATA[line1\rline2\r\nline3\n]]>\r\n<![CDATA[\r]]></Value></"
        "String>\n"
        "<String><Key>UserName</Key><Value/></String>\n"
        "<String ><Key >Password</Key ><Value Protected = 'true' >" +
        QByteArray("pw \xC3\xA4").toBase64() +
        "</Value></String>\n"
        "<String><Key>Comment</Key><Value>be<!-- in -->fore<?pi x?> after</Value></String>\n"
        "</Entry></Group></Root></KeePassFile>\n<!-- after -->\n";
    const KdbxXmlResult result = parseKdbxXml(wellFormed, stream, 4);
    ASSERT_EQ(result.root.entries.size(), 1);
    const KdbxEntry& entry = result.root.entries[0];
    // The spaces around the UUID in the document are gone.
    EXPECT_EQ(entry.uuid, "AAECAwQFBgcICQoLDA0ODw==");
    EXPECT_EQ(entry.field("Title"), QStringLiteral("a <b> & \"c\" 'd' AB\U0001F600"));
    // Literal CR LF and CR become LF, but &#13; stays a CR, because line ends are normalised
    // before character references are resolved.
    EXPECT_EQ(entry.field("Notes"), QStringLiteral("one\ntwo\nthree\r"));
    EXPECT_EQ(entry.field("URL"), "https://x.example/?a=1&b=<2>");
    // The last three line feeds come from three places: the end of the first CDATA section, the CR
    // LF between the sections, and the CR in the second.
    EXPECT_EQ(entry.field("Extra"), "line1\nline2\nline3\n\n\n");
    // Compared as an optional, so <Value/> has to give a field that is present and empty.
    EXPECT_EQ(entry.field("UserName"), "");
    // Were the single quotes, the spaces or the lower-case "true" not understood, the base64 text
    // itself would come back here.
    EXPECT_EQ(entry.field("Password"), QStringLiteral("pw \u00E4"));
    EXPECT_EQ(entry.field("Comment"), "before after");

    // The literals with \x01 and \x08 are split because a hex escape takes in all hex digits that
    // follow, and the next letter is a "b". The documents are handed on as C strings, so none of
    // them can hold a zero byte.
    const char* const refused[] = {
        "<KeePassFile><Root></Meta></KeePassFile>",
        "<KeePassFile><Root><Group><Name a=\"1\" a=\"2\">R</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>&nbsp;</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>&amp</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>&#0;</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>&#xD800;</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>&#x110000;</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>&#12a;</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name a=1>R</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name a=\"<\">R</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name a=\"1\"b=\"2\">R</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>R<!-- open</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name><![CDATA[R</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><1Name>R</1Name></Group></Root></KeePassFile>",
        "x<KeePassFile><Root><Group></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group></Group></Root></KeePassFile><KeePassFile/>",
        "<KeePassFile><Root><Group></Group></Root></KeePassFile>x",
        "<KeePassFile><Root><Group></Group></Root>",
        "<KeePassFile><Root><Group></Group></Root></KeePassFile",
        "<!ENTITY x \"y\"><KeePassFile><Root><Group></Group></Root></KeePassFile>",
        "",
        // The end of a CDATA section where none began, and characters XML does not allow.
        "<KeePassFile><Root><Group><Name>a]]>b</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>a\x01"
        "b</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>a\x1F</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name><![CDATA[a\x08"
        "b]]></Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name a=\"\x0B\">R</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name>\xEF\xBF\xBF</Name></Group></Root></KeePassFile>",
        "<KeePassFile><Root><Group><Name><![CDATA[\xEF\xBF\xBE]]></Name></Group></Root></KeePassFile>",
    };
    for (const char* document : refused) {
        EXPECT_EQ(codeOf([&] { parseKdbxXml(QByteArray(document), stream, 4); }), kdbx_error::corrupt)
            << document;
    }
}
