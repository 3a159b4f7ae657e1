#include "platform/codecs.h"

#include <gtest/gtest.h>

using namespace kelvory::codec;

TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
    const QByteArray bytes("\xfb\xff\xfe", 3);
    EXPECT_EQ(base64Encode(bytes), "+//+");
    EXPECT_EQ(base64UrlEncode(bytes), "-__-");
    EXPECT_EQ(base64Encode("a"), "YQ==");
    EXPECT_EQ(base64UrlEncode("a", false), "YQ");
    EXPECT_EQ(base64Encode({}), "");
}

TEST(Base64, StrictDecodingRefusesMalformedInput) {
    struct Case {
        const char* text;
        Padding padding;
        bool ok;
    };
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
    EXPECT_FALSE(base64UrlDecode(u"+//+"));
    EXPECT_FALSE(base64UrlDecode(u"YQ", Padding::Required));
}

TEST(Hex, RoundTripsAndRefusesOddOrForeignDigits) {
    EXPECT_EQ(hexEncode(QByteArray("\x00\xab\xff", 3)), "00abff");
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
        EXPECT_EQ(text->toUtf8(), bytes) << bytes.toHex().constData();
    }
}
