/*
 * Pins down the text codecs: Base64 in both alphabets, hex and UTF-8. Encoders are compared with
 * fixed texts, and the streaming Base64 writer with the encoder that works in one go. Decoders
 * return an empty optional for malformed input, so most tables pair an input with whether it must
 * be accepted.
 */
#include "platform/codecs.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <string>

using namespace kelvory::codec;

TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
    // These 24 bits split into the six-bit values 62, 63, 63, 62, the two whose characters differ
    // between the alphabets.
    const QByteArray bytes("\xfb\xff\xfe", 3);
    EXPECT_EQ(base64Encode(bytes), "+//+");
    EXPECT_EQ(base64UrlEncode(bytes), "-__-");
    EXPECT_EQ(base64Encode("a"), "YQ==");
    EXPECT_EQ(base64UrlEncode("a", false), "YQ");
    EXPECT_EQ(base64Encode({}), "");
}

TEST(Base64, TheWriterGivesThePaddedUrlTextInWholeGroupsHoweverTheBytesArrive) {
    // Byte counts around the three-byte groups, pieces that split groups, and parts of one,
    // two and many groups.
    struct Case {
        int bytes;
        int piece;
        std::size_t partChars;
    };
    // With 4 bytes in pieces of 3, the second piece leaves a single byte that only finish can
    // write. With 5 bytes in pieces of 7, everything arrives in one call.
    for (const Case c :
         {Case{0, 1, 8}, Case{1, 1, 8}, Case{2, 1, 4}, Case{3, 2, 4}, Case{4, 3, 8}, Case{5, 7, 8},
          Case{31, 5, 12}, Case{32, 32, 4}, Case{100, 1, 16}, Case{3001, 64, 1000}}) {
        QByteArray all;
        for (int i = 0; i < c.bytes; ++i) {
            // The factor is odd, so the values repeat only after 256 bytes (11, 48, 85 and so on)
            // and swapped or lost bytes show up in the text.
            all.append(static_cast<char>((i * 37 + 11) & 0xff));
        }
        QStringList parts;
        Base64UrlWriter writer(
            [&](std::string_view part) { parts << QString::fromLatin1(part.data(), part.size()); },
            c.partChars);
        // For zero bytes this loop does not run at all, and finish is called on an unused writer.
        for (int at = 0; at < c.bytes; at += c.piece) {
            // mid stops at the end of the data, so the last piece may be shorter.
            const QByteArray piece = all.mid(at, c.piece);
            writer.add({reinterpret_cast<const std::uint8_t*>(piece.constData()),
                        static_cast<std::size_t>(piece.size())});
        }
        // Needed after the last add: bytes that do not fill a group of three are still held back
        // until then, along with their padding.
        writer.finish();
        const std::string where = std::to_string(c.bytes) + " bytes in pieces of " + std::to_string(c.piece);
        EXPECT_EQ(parts.join(QString()), base64UrlEncode(all, true)) << where;
        EXPECT_EQ(Base64UrlWriter::encodedSize(static_cast<std::size_t>(c.bytes)),
                  static_cast<std::size_t>(base64UrlEncode(all, true).size()))
            << where;
        for (const QString& part : parts) {
            // Each part holds whole groups of four characters. For 3001 bytes that makes 1001
            // groups or 4004 characters, in parts of at most 1000. A group cannot be split, hence
            // the lower bound of 4.
            EXPECT_TRUE(part.size() % 4 == 0 &&
                        static_cast<std::size_t>(part.size()) <= std::max<std::size_t>(4, c.partChars))
                << where << ": " << part.toStdString();
        }
    }
}

TEST(Base64, StrictDecodingRefusesMalformedInput) {
    struct Case {
        const char* text;
        Padding padding;
        bool ok;
    };
    // Optional padding relaxes only the missing "=" signs. A lone "Y" carries six bits, too few
    // for a byte, and is refused in either mode, as are whitespace, text after padding and the URL
    // alphabet.
    const Case cases[] = {
        {"YQ==", Padding::Required, true},   {"YQ", Padding::Required, false},
        {"YQ", Padding::Optional, true},     {"YQ=", Padding::Required, false},
        {"Y", Padding::Optional, false},     {"YQ==YQ==", Padding::Required, false},
        {"Y Q==", Padding::Required, false}, {"YQ\n==", Padding::Required, false},
        {"-_8=", Padding::Required, false},  {"YWJj", Padding::Required, true},
        {"YWI=", Padding::Required, true},   {"YQ===", Padding::Required, false},
        {"=", Padding::Optional, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Decode(QString::fromLatin1(c.text), c.padding).has_value(), c.ok) << c.text;
    }
    EXPECT_EQ(*base64Decode(u"YWI="), "ab");
}

TEST(Base64, UrlAlphabetAcceptsPaddedAndUnpadded) {
    EXPECT_EQ(*base64UrlDecode(u"-__-"), QByteArray("\xfb\xff\xfe", 3));
    EXPECT_EQ(*base64UrlDecode(u"YQ"), "a");
    EXPECT_EQ(*base64UrlDecode(u"YQ=="), "a");
    // The standard alphabet is refused here, just as the URL one is refused by base64Decode.
    EXPECT_FALSE(base64UrlDecode(u"+//+"));
    // Without the argument the same text is accepted, so padding is optional by default for this
    // decoder.
    EXPECT_FALSE(base64UrlDecode(u"YQ", Padding::Required));
}

TEST(Hex, RoundTripsAndRefusesOddOrForeignDigits) {
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(hexEncode(QByteArray("\x00\xab\xff", 3)), "00abff");
    // Upper and lower case digits are accepted, even mixed, while encoding gives lower case.
    EXPECT_EQ(*hexDecode(u"00ABff"), QByteArray("\x00\xab\xff", 3));
    EXPECT_FALSE(hexDecode(u"abc"));
    EXPECT_FALSE(hexDecode(u"zz"));
}

TEST(Utf8, AcceptsWellFormedAndRefusesEverythingElse) {
    struct Case {
        QByteArray bytes;
        bool ok;
    };
    const Case cases[] = {
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xf0\x9f\x94\x91", true},  // U+1F511
        {"\xc0\xaf", false},         // overlong "/"
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xe2\x82", false},         // truncated
        {"\x80", false},             // stray continuation
        {"\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.ok) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(*decodeUtf8("caf\xc3\xa9"), QString::fromUtf8("café"));
}

TEST(Utf8, DecodingKeepsALeadingByteOrderMark) {
    // A decrypted value may begin with U+FEFF; it is part of the text, not an encoding mark.
    for (const QByteArray& bytes : {QByteArray("\xef\xbb\xbf"
                                               "abc"),
                                    QByteArray("\xef\xbb\xbf"),
                                    QByteArray("\xef\xbb\xbf\xef\xbb\xbf"
                                               "x")}) {
        const auto text = decodeUtf8(bytes);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->front(), QChar(0xFEFF));
        // Comparing the round trip catches what the check of the first character misses: if one of
        // two leading marks were dropped, the text would still begin with U+FEFF.
        EXPECT_EQ(text->toUtf8(), bytes) << bytes.toHex().constData();
    }
}
