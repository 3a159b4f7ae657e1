#include "core/enc_string.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

QString b64(const QByteArray& bytes) {
    return codec::base64Encode(bytes);
}

QString failure(const std::function<void()>& f) {
    return test::failureOf(f).detail;
}

struct Keys {
    SecureBytes key = crypto::secureRandomKey(64);
    crypto::ByteView enc() const { return key.span().subspan(0, 32); }
    crypto::ByteView mac() const { return key.span().subspan(32, 32); }
};

} // namespace

TEST(EncString, ParsesTheTextFormsTheServerSends) {
    const QByteArray iv("0123456789abcdef"), data("ciphertext"), mac(32, 'm');
    const QString three = b64(iv) + "|" + b64(data) + "|" + b64(mac);

    const EncString full = parseEncString("2." + three);
    EXPECT_EQ(full.type, 2);
    EXPECT_EQ(full.iv, iv);
    EXPECT_EQ(full.data, data);
    EXPECT_EQ(full.mac, mac);

    const EncString twoParts = parseEncString("2." + b64(iv) + "|" + b64(data));
    EXPECT_FALSE(twoParts.mac.has_value());

    EXPECT_EQ(parseEncString("12." + three).type, 12);
    const EncString fourParts = parseEncString("2." + three + "|not base64 at all!");
    EXPECT_EQ(fourParts.mac, mac);

    // Without a type prefix of one or two characters, the whole text is split.
    const EncString noDot = parseEncString(three);
    EXPECT_EQ(noDot.type, 0);
    EXPECT_EQ(noDot.data, data);
    // The first "." far into the text (in an ignored fourth part) is no type prefix either.
    const EncString lateDot = parseEncString(three + "|x.y");
    EXPECT_EQ(lateDot.type, 0);
    EXPECT_EQ(lateDot.iv, iv);
    EXPECT_EQ(lateDot.mac, mac);

    const EncString rsa = parseEncString("4." + b64(QByteArray(256, 'r')));
    EXPECT_EQ(rsa.type, 4);
    EXPECT_TRUE(rsa.iv.isEmpty());
    EXPECT_FALSE(rsa.mac.has_value());
    EXPECT_EQ(rsa.data, QByteArray(256, 'r'));
}

TEST(EncString, RefusesMalformedTexts) {
    const QString ivData = codec::base64Encode("0123456789abcdef") + "|" + codec::base64Encode("data");
    EXPECT_EQ(failure([] { parseEncString("2.onlyonepart"); }), "Invalid CipherString");
    EXPECT_EQ(failure([] { parseEncString("nodotnopipe"); }), "Invalid CipherString");
    const QString malformed[] = {
        "",                                      // empty
        "x." + ivData,                           // type prefix not an integer
        "2.@@@@|" + codec::base64Encode("data"), // iv not base64
        "2." + ivData + "|%%",                   // MAC not base64
        "4.not|base64",                          // RSA block not base64
        "2.abc",                                 // one part
    };
    for (const QString& text : malformed) {
        EXPECT_FALSE(tryParseEncString(text).has_value()) << text.toStdString();
    }
}

TEST(EncString, RoundTripsWithAFreshIvEachTime) {
    const Keys k;
    const QString a = encryptStringWithKey(QStringLiteral("hunter2 ✓"), k.key);
    const QString b = encryptStringWithKey(QStringLiteral("hunter2 ✓"), k.key);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith("2."));
    for (const QString& text : {a, b}) {
        EXPECT_EQ(decryptEncString(parseEncString(text), k.enc(), k.mac()).toByteArray(),
                  QString("hunter2 ✓").toUtf8());
    }

    const EncString empty = parseEncString(encryptToEncString({}, k.key));
    EXPECT_EQ(empty.iv.size(), 16);
    EXPECT_EQ(empty.data.size(), 16);
    EXPECT_EQ(empty.mac->size(), 32);
    EXPECT_TRUE(decryptEncString(empty, k.enc(), k.mac()).empty());
}

TEST(EncString, AnyChangeOrMissingMacFailsHmacVerification) {
    const Keys k;
    const EncString good =
        parseEncString(encryptStringWithKey(QStringLiteral("a value two blocks long"), k.key));
    auto flipped = [](QByteArray b, int i) {
        b[i] = static_cast<char>(b[i] ^ 0x01);
        return b;
    };
    std::vector<EncString> bad(6, good);
    bad[0].iv = flipped(good.iv, 0);
    bad[1].data = flipped(good.data, 17);
    bad[2].mac = flipped(*good.mac, 31);
    bad[3].mac.reset();
    bad[4].mac = good.mac->left(31);
    bad[5].mac = *good.mac + "x";
    for (const EncString& value : bad) {
        EXPECT_EQ(failure([&] { decryptEncString(value, k.enc(), k.mac()); }), "HMAC verification failed");
    }
    const Keys other;
    EXPECT_EQ(failure([&] { decryptEncString(good, k.enc(), other.mac()); }), "HMAC verification failed");
}

TEST(EncString, MacEqualsComparesLengthAndEveryByte) {
    const QByteArray a(32, 'a');
    QByteArray lastDiffers = a;
    lastDiffers[31] = 'b';
    EXPECT_TRUE(macEquals(crypto::view(a), crypto::view(QByteArray(32, 'a'))));
    EXPECT_FALSE(macEquals(crypto::view(a), crypto::view(lastDiffers)));
    EXPECT_FALSE(macEquals(crypto::view(a), crypto::view(a.left(31))));
}
