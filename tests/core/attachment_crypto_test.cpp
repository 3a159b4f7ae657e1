#include "core/attachment_crypto.h"
#include "platform/app_error.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"
#include "tests/support/unlocked_vault.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

QByteArray macOf(const SecureBytes& key, const QByteArray& iv, const QByteArray& cipherText) {
    const auto mac = crypto::hmacSha256(key.span().subspan(32), {crypto::view(iv), crypto::view(cipherText)});
    return crypto::toByteArray(mac);
}

// The plain form: iv, ciphertext, MAC.
QByteArray plainForm(const QByteArray& file, const SecureBytes& key, QByteArray iv = {}) {
    if (iv.isEmpty()) {
        iv = crypto::secureRandomBytes(16);
        // An iv beginning with 2 makes a long enough file read as the written form: its first
        // byte keeps bit 1 clear, so neither it nor a copy with its lowest bit flipped is 2.
        iv[0] = static_cast<char>(iv[0] & ~0x02);
    }
    const QByteArray ct =
        crypto::aes256CbcEncrypt(key.span().subspan(0, 32), crypto::view(iv), crypto::view(file));
    return iv + ct + macOf(key, iv, ct);
}

} // namespace

TEST(AttachmentCrypto, WritesTheHeaderAndPaddedCiphertextAndReadsItBack) {
    const SecureBytes key = crypto::secureRandomKey(64);
    for (const qsizetype n : {0, 1, 15, 16, 17, 1000}) {
        SCOPED_TRACE(n);
        const QByteArray file = crypto::secureRandomBytes(static_cast<std::size_t>(n));
        const QByteArray out = encryptAttachmentBytes(file, key);
        EXPECT_EQ(out.size(), 53 + 16 * (n / 16 + 1));
        EXPECT_EQ(out.left(3), QByteArray::fromHex("020010"));
        EXPECT_EQ(out.mid(19, 2), QByteArray::fromHex("0020"));
        EXPECT_EQ(out.mid(21, 32), macOf(key, out.mid(3, 16), out.mid(53)));
        EXPECT_EQ(decryptAttachmentBytes(out, key), file);
    }
    // A fresh iv every time.
    EXPECT_NE(encryptAttachmentBytes("same", key), encryptAttachmentBytes("same", key));
}

TEST(AttachmentCrypto, ReadsThePlainFormAlsoWhenItsIvBeginsWithTwo) {
    const SecureBytes key = crypto::secureRandomKey(64);
    const QByteArray file = "file contents over more than one block";
    EXPECT_EQ(decryptAttachmentBytes(plainForm(file, key), key), file);
    // From 54 bytes on, a plain-form file whose iv begins with 2 looks like the written form:
    // its iv length pointing past the end, or its lengths in range and its MAC not verifying.
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray::fromHex("02ffff"), "attachment_malformed"},
        {QByteArray::fromHex("0200000000"), "attachment_hmac_verification_failed"},
    };
    for (const auto& [ivStart, changedFailure] : cases) {
        SCOPED_TRACE(ivStart.toHex().toStdString());
        const QByteArray iv =
            ivStart + crypto::secureRandomBytes(16 - static_cast<std::size_t>(ivStart.size()));
        for (const QByteArray& contents : {QByteArray(), file}) {
            const QByteArray ambiguous = plainForm(contents, key, iv);
            ASSERT_GE(ambiguous.size(), 64);
            EXPECT_EQ(decryptAttachmentBytes(ambiguous, key), contents);
            // Changed, it fails as the written form does.
            QByteArray changed = ambiguous;
            changed[20] = static_cast<char>(changed[20] ^ 0x01);
            EXPECT_EQ(test::appErrorOf([&] { decryptAttachmentBytes(changed, key); }).code(), changedFailure);
        }
    }

    // 53 bytes starting with 2: iv (first byte 2), 5 bytes of ciphertext, the MAC. Read in the
    // plain form the MAC verifies, and only the block count fails.
    const QByteArray iv = QByteArray(1, '\x02') + crypto::secureRandomBytes(15);
    const QByteArray ct = crypto::secureRandomBytes(5);
    const QByteArray data = iv + ct + macOf(key, iv, ct);
    ASSERT_EQ(data.size(), 53);
    EXPECT_EQ(test::appErrorOf([&] { decryptAttachmentBytes(data, key); }).code(), "crypto_failed");
}

TEST(AttachmentCrypto, ReadsOtherLengthsFromTheHeader) {
    const SecureBytes key = crypto::secureRandomKey(64);
    const QByteArray file = "header with a short MAC";
    const QByteArray written = encryptAttachmentBytes(file, key);
    // The same file with the MAC cut to 20 bytes: the length is honoured, the MAC then differs.
    const QByteArray shortMac =
        written.left(19) + QByteArray::fromHex("0014") + written.mid(21, 20) + written.mid(53);
    try {
        decryptAttachmentBytes(shortMac, key);
        ADD_FAILURE() << "decrypted";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Attachment HMAC verification failed");
    }
}

TEST(AttachmentCrypto, AnyChangedByteFailsTheMacCheck) {
    const SecureBytes key = crypto::secureRandomKey(64);
    const QByteArray written = encryptAttachmentBytes("a file of two blocks, 32 bytes!!", key);
    const QByteArray plain = plainForm("a file of two blocks, 32 bytes!!", key);
    struct Case {
        const char* what;
        QByteArray data;
        qsizetype at;
    };
    for (const Case& c : {Case{"type byte", written, 0}, Case{"iv", written, 5}, Case{"mac", written, 40},
                          Case{"ciphertext", written, 60}, Case{"last byte", written, written.size() - 1},
                          Case{"plain iv", plain, 0}, Case{"plain ciphertext", plain, 20},
                          Case{"plain mac", plain, plain.size() - 1}}) {
        SCOPED_TRACE(c.what);
        QByteArray data = c.data;
        data[c.at] = static_cast<char>(data[c.at] ^ 0x01);
        try {
            decryptAttachmentBytes(data, key);
            ADD_FAILURE() << "decrypted";
        } catch (const AppError& e) {
            EXPECT_EQ(e.code(), "attachment_hmac_verification_failed");
            EXPECT_EQ(e.message(), "Attachment HMAC verification failed");
        }
    }
    EXPECT_EQ(test::appErrorOf([&] { decryptAttachmentBytes(written, crypto::secureRandomKey(64)); }).code(),
              "attachment_hmac_verification_failed");
}

TEST(AttachmentCrypto, LengthsPastTheEndAndShortInputsFailWithoutReadingOutside) {
    const SecureBytes key = crypto::secureRandomKey(64);
    const QByteArray written = encryptAttachmentBytes("x", key);
    QByteArray hugeIv = written;
    hugeIv[1] = '\xff';
    hugeIv[2] = '\xff';
    QByteArray hugeMac = written;
    hugeMac[19] = '\xff';
    hugeMac[20] = '\xff';
    QByteArray ivToTheEnd = written; // iv length leaves no room for the MAC length
    ivToTheEnd[1] = 0;
    ivToTheEnd[2] = static_cast<char>(written.size() - 3);
    for (const QByteArray& data : {hugeIv, hugeMac, ivToTheEnd, QByteArray(), QByteArray(47, '\x02')}) {
        EXPECT_EQ(test::appErrorOf([&] { decryptAttachmentBytes(data, key); }).code(),
                  "attachment_malformed");
    }
}

TEST(AttachmentCrypto, RefusesAKeyShorterThan64Bytes) {
    const SecureBytes full = crypto::secureRandomKey(64);
    const SecureBytes shortKey = crypto::secureRandomKey(63);
    const QByteArray written = encryptAttachmentBytes("x", full);
    EXPECT_EQ(test::appErrorOf([&] { encryptAttachmentBytes("x", shortKey); }).code(),
              "attachment_key_too_short");
    EXPECT_EQ(test::appErrorOf([&] { decryptAttachmentBytes(written, shortKey); }).code(),
              "attachment_key_too_short");
}
