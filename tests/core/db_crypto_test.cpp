#include "core/db_crypto.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/secure_random.h"

#include "tests/support/await.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

QString failureCode(const std::function<void()>& f) {
    const auto failure = test::failureOf(f);
    return failure.code + ": " + failure.detail;
}

struct DbCryptoTest : ::testing::Test {
    DbCrypto db{crypto::secureRandomKey(32)};
    QString encrypt(const QString& text) { return test::await(db.encryptBlob(text)); }
    QString decrypt(const QString& blob) { return test::await(db.decryptBlob(blob)); }
};

} // namespace

TEST_F(DbCryptoTest, EncryptsWithAFreshNonceEachTime) {
    const QString a = encrypt("cached sync ✓");
    const QString b = encrypt("cached sync ✓");
    EXPECT_NE(a, b);
    EXPECT_EQ(decrypt(a), "cached sync ✓");
    EXPECT_EQ(decrypt(b), "cached sync ✓");
    EXPECT_EQ(codec::base64UrlDecode(a)->size(), 12 + QString("cached sync ✓").toUtf8().size() + 16);
    EXPECT_EQ(db.newGcmNonce().size(), 12);
}

TEST_F(DbCryptoTest, ALargeTextSealedInPartsIsTheBlobOfTheWholeText) {
    // Well over one part (768 KiB), characters of one to four bytes across the part borders.
    QString text;
    while (text.size() < 900000) {
        text += QStringLiteral("{\"name\":\"Brötchen ✓ 🔑\",\"n\":") + QString::number(text.size()) + u'}';
    }
    const QByteArray utf8 = text.toUtf8();
    QString blob;
    int parts = 0;
    db.encryptUtf8InParts(utf8, [&](std::string_view part) {
        EXPECT_EQ(part.size() % 4, 0u);
        blob += QString::fromLatin1(part.data(), static_cast<qsizetype>(part.size()));
        ++parts;
    });
    EXPECT_GT(parts, 1);
    EXPECT_EQ(static_cast<std::size_t>(blob.size()),
              DbCrypto::blobLength(static_cast<std::size_t>(utf8.size())));
    EXPECT_EQ(decrypt(blob), text);
    EXPECT_EQ(
        failureCode([&] { DbCrypto().encryptUtf8InParts(utf8, [](std::string_view) {}); }).section(':', 0, 0),
        "crypto_failed");
}

TEST_F(DbCryptoTest, TheEmptyTextIsAForty_characterBlob) {
    const QString blob = encrypt("");
    EXPECT_EQ(blob.size(), 40);
    EXPECT_EQ(decrypt(blob), "");
}

TEST_F(DbCryptoTest, RefusesShortChangedAndForeignBlobs) {
    const QString blob = encrypt("payload");
    QByteArray raw = *codec::base64UrlDecode(blob);
    raw[13] = static_cast<char>(raw[13] ^ 1);
    const QString changed = codec::base64UrlEncode(raw);
    const QString shortBlob = codec::base64UrlEncode(QByteArray(27, 'x'));
    const QString wrongTag = codec::base64UrlEncode(QByteArray(28, 'x'));
    DbCrypto other(crypto::secureRandomKey(32));

    EXPECT_EQ(failureCode([&] { decrypt(shortBlob); }), "invalid_encrypted_blob: Invalid encrypted blob");
    EXPECT_TRUE(failureCode([&] { decrypt(wrongTag); }).startsWith("authentication_failed"));
    EXPECT_TRUE(failureCode([&] { decrypt(changed); }).startsWith("authentication_failed"));
    EXPECT_TRUE(
        failureCode([&] { test::await(other.decryptBlob(blob)); }).startsWith("authentication_failed"));
    EXPECT_TRUE(failureCode([&] { decrypt("not base64!"); }).startsWith("invalid_base64"));
}

TEST_F(DbCryptoTest, RefusesPlainBytesThatAreNotUtf8) {
    const SecureBytes key = crypto::secureRandomKey(32);
    DbCrypto own(key.clone());
    const QByteArray nonce(12, 'n');
    const QByteArray blob = nonce + crypto::aes256GcmEncrypt(key.span(), crypto::view(nonce),
                                                             crypto::view(QByteArray("\xc3\x28")));
    EXPECT_TRUE(failureCode([&] {
                    test::await(own.decryptBlob(codec::base64UrlEncode(blob)));
                }).startsWith("invalid_utf8"));
}

TEST(DbCrypto, NeedsA32ByteKey) {
    EXPECT_TRUE(failureCode([] { DbCrypto(crypto::secureRandomKey(16)); }).startsWith("crypto_failed"));
    DbCrypto unset;
    EXPECT_FALSE(unset.hasKey());
    EXPECT_TRUE(failureCode([&] { test::await(unset.encryptBlob("x")); }).startsWith("crypto_failed"));
}
