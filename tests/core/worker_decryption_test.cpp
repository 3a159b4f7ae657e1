#include "core/cipher_batch_decryption.h"
#include "core/enc_string.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

struct Key64 {
    SecureBytes key = crypto::secureRandomKey(64);
    crypto::ByteView enc() const { return key.span().subspan(0, 32); }
    crypto::ByteView mac() const { return key.span().subspan(32, 32); }

    // A type-2 text over raw blocks, so the padding can be anything.
    std::string withPlainBlock(const QByteArray& block) const {
        const QByteArray iv(16, 'i');
        QByteArray ct(block.size(), '\0');
        // Encrypting without padding: CBC of one block is AES(iv ^ block); build it through
        // the padded encryptor and keep the first block.
        const QByteArray padded = crypto::aes256CbcEncrypt(enc(), crypto::view(iv), crypto::view(block));
        ct = padded.left(block.size());
        const auto macBytes = crypto::hmacSha256(mac(), {crypto::view(iv), crypto::view(ct)});
        return ("2." + codec::base64Encode(iv) + "|" + codec::base64Encode(ct) + "|" +
                codec::base64Encode(crypto::toByteArray(macBytes)))
            .toStdString();
    }
};

} // namespace

TEST(WorkerDecryption, ReadsWhatTheEncryptorWrites) {
    const Key64 k;
    EXPECT_EQ(decryptStringInWorker(encryptStringWithKey("värde", k.key).toStdString(), k.enc(), k.mac()),
              "värde");
    EXPECT_EQ(decryptStringInWorker(encryptStringWithKey("", k.key).toStdString(), k.enc(), k.mac()), "");
}

TEST(WorkerDecryption, GivesAbsentForEverythingItCannotRead) {
    const Key64 k;
    const std::string good = encryptStringWithKey("value", k.key).toStdString();
    const EncString parsed = parseEncString(QString::fromStdString(good));
    const std::string twoParts =
        ("2." + codec::base64Encode(parsed.iv) + "|" + codec::base64Encode(parsed.data)).toStdString();
    std::string wrongMac = good;
    wrongMac[wrongMac.size() - 3] = wrongMac[wrongMac.size() - 3] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "",
        "4." + codec::base64Encode(QByteArray(256, 'r')).toStdString(),
        "2.onepart",
        twoParts,
        wrongMac,
        "x." + good.substr(2),
        encryptStringWithKey("value", crypto::secureRandomKey(64)).toStdString(),
        k.withPlainBlock(QByteArray(15, 'a') + '\0'),   // last byte 0
        k.withPlainBlock(QByteArray(15, 'a') + '\x11'), // last byte 17
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(decryptEncStringInWorker(text, k.enc(), k.mac()).has_value()) << text;
    }
    // Only the last padding byte is examined.
    EXPECT_EQ(decryptEncStringInWorker(k.withPlainBlock("abcdefghijklmn\x07\x02"), k.enc(), k.mac()),
              "abcdefghijklmn");
    // Valid bytes that are not UTF-8 are no text.
    const std::string binary = encryptToEncString(crypto::view(QByteArray("\xff")), k.key).toStdString();
    EXPECT_TRUE(decryptEncStringInWorker(binary, k.enc(), k.mac()).has_value());
    EXPECT_FALSE(decryptStringInWorker(binary, k.enc(), k.mac()).has_value());
}

TEST(WorkerDecryption, LooksUpCamelCaseThenCapitalised) {
    const OrderedJson map = {
        {"name", nullptr}, {"Name", "upper"}, {"login", "lower"}, {"Login", "upper"}, {"", 1}};
    EXPECT_EQ(*lookupCamelOrCapitalised(map, "name"), "upper");
    EXPECT_EQ(*lookupCamelOrCapitalised(map, "login"), "lower");
    EXPECT_EQ(lookupCamelOrCapitalised(map, "notes"), nullptr);
    EXPECT_EQ(*lookupCamelOrCapitalised(map, ""), 1);
}

TEST(WorkerDecryption, AValueOfTheWrongTypeGivesTheErrorMap) {
    const Key64 k;
    const SecureBytes enc = k.key.mid(0, 32), mac = k.key.mid(32, 32);
    const OrderedJson bad[] = {
        {{"name", 5}},
        {{"login", {{"uris", {"not an object"}}}}},
        {{"fields", {{{"type", "3"}}}}},
        {{"attachments", {1}}},
        {{"tags", "t"}},
    };
    for (const OrderedJson& raw : bad) {
        EXPECT_EQ(decryptCipherToJson(raw, enc, mac, {}).at("name"), "(error)") << raw.dump();
    }
}
