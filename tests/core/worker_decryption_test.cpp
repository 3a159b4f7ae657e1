/*
 * Compares the background decryption of encrypted strings with the foreground one, which must
 * accept and refuse the same input. The background functions report unreadable input as an absent
 * value, where the foreground throws AppError. To reach the padding check, the cases build texts
 * whose MAC is correct but whose last block holds chosen bytes. The last cases cover the JSON
 * side: key lookup in either spelling, and a fixed error map for values of the wrong type.
 */
#include "core/cipher_batch_decryption.h"
#include "core/enc_string.h"
#include "core/worker_enc_string.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

// Holds 64 random bytes, the first 32 for encryption and the last 32 for the MAC. Both accessors
// return views into the key, so they must not outlive the object.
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
        // The MAC is taken over the cut ciphertext, so it verifies and the padding alone decides
        // the result.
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
    // An encrypted empty text reads as empty, which is not the same as absent.
    EXPECT_EQ(decryptStringInWorker(encryptStringWithKey("", k.key).toStdString(), k.enc(), k.mac()), "");
}

TEST(WorkerDecryption, GivesAbsentForEverythingItCannotRead) {
    const Key64 k;
    const std::string good = encryptStringWithKey("value", k.key).toStdString();
    const EncString parsed = parseEncString(QString::fromStdString(good));
    const std::string twoParts =
        ("2." + codec::base64Encode(parsed.iv) + "|" + codec::base64Encode(parsed.data)).toStdString();
    std::string wrongMac = good;
    // The text ends in one "=", and the character before it has two spare bits. The third from the
    // end is the last one whose six bits all count, so this change is sure to alter the MAC.
    wrongMac[wrongMac.size() - 3] = wrongMac[wrongMac.size() - 3] == 'A' ? 'B' : 'A';
    // In order: nothing, another type number, too few parts, no MAC, a wrong MAC, a type that is
    // no number, a foreign key, and two padding lengths outside 1 to 16.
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
    // Valid bytes that are not UTF-8 are no text.
    const std::string binary = encryptToEncString(crypto::view(QByteArray("\xff")), k.key).toStdString();
    EXPECT_TRUE(decryptEncStringInWorker(binary, k.enc(), k.mac()).has_value());
    EXPECT_FALSE(decryptStringInWorker(binary, k.enc(), k.mac()).has_value());
}

TEST(WorkerDecryption, ChecksEveryPaddingByteAsTheForegroundDoes) {
    const Key64 k;
    struct Case {
        QByteArray block;
        const char* plain; // nullptr: refused
    };
    // The last byte gives the padding length, and that many bytes must all equal it. Sixteen times
    // 0x10 is a whole block of padding and leaves an empty text. With 0x11 in front, 15 bytes of
    // 0x10 still claim 16 and fail, whereas 15 bytes of 0x0f claim just themselves and leave the
    // 0x11 as text.
    const Case cases[] = {
        {QByteArray("abcdefghijklmn\x02\x02", 16), "abcdefghijklmn"},
        {QByteArray("abcdefghijklmn\x07\x02", 16), nullptr}, // only the last byte is right
        {QByteArray("abcdefghijklm\x03\x02\x03", 16), nullptr},
        {QByteArray(16, '\x10'), ""},
        {QByteArray("\x11") + QByteArray(15, '\x10'), nullptr},
        {QByteArray("\x11") + QByteArray(15, '\x0f'), "\x11"}, // the byte before the padding is text
        {QByteArray("abcdefghijklmno\x01", 16), "abcdefghijklmno"},
    };
    for (const Case& c : cases) {
        const std::string text = k.withPlainBlock(c.block);
        const auto background = decryptEncStringInWorker(text, k.enc(), k.mac());
        // Stays absent when the foreground throws, so a refusal on either side compares equal.
        std::optional<QByteArray> foreground;
        try {
            foreground = decryptEncString(parseEncString(QString::fromStdString(text)), k.enc(), k.mac())
                             .toByteArray();
        } catch (const AppError&) {
        }
        EXPECT_EQ(background, foreground) << c.block.toHex().constData();
        EXPECT_EQ(background.has_value(), c.plain != nullptr) << c.block.toHex().constData();
        if (c.plain && background) {
            EXPECT_EQ(*background, QByteArray(c.plain)) << c.block.toHex().constData();
        }
    }
}

TEST(WorkerDecryption, RefusesTheLenientPaddingReproducer) {
    // Found by fuzzing with the harnesses' fixed key and the MAC signed anew: the last byte
    // of the plaintext is a valid padding length, the bytes before it are not that padding.
    QByteArray fixed(64, Qt::Uninitialized);
    for (int i = 0; i < fixed.size(); ++i) {
        // Gives a fixed, repeatable key: byte 0 is 0xA0, byte 1 is 0xA7, and products above 255
        // keep their low byte.
        fixed[i] = static_cast<char>(0xA0 ^ (i * 7));
    }
    const SecureBytes key = SecureBytes::fromByteArray(fixed);
    const EncString found = parseEncString(
        QStringLiteral("2.JgDh9WOvdDuxEgiDXJPu9Q==|1khOKpdgU/uaU770ihD37xIepqTmszMKNKQ49JhTNx/"
                       "hMhj6MLg7Efr6BSmqgLsuUxxz1CHXNTd"
                       "pVTYsPDXeLS/8FMePVtM8RhJsJaTfFO4=|uPQoayrogjzQ7hYCXxwDb0TtQc3GHj1LqKxNvBMMTf8="));
    const auto enc = key.span().subspan(0, 32), mac = key.span().subspan(32, 32);
    // Without a fresh MAC for this key both sides could stop at the MAC, and the padding would go
    // untested.
    const QByteArray signature =
        crypto::toByteArray(crypto::hmacSha256(mac, {crypto::view(found.iv), crypto::view(found.data)}));
    const std::string resigned = ("2." + codec::base64Encode(found.iv) + "|" +
                                  codec::base64Encode(found.data) + "|" + codec::base64Encode(signature))
                                     .toStdString();
    EXPECT_FALSE(decryptEncStringInWorker(resigned, enc, mac).has_value());
    // The foreground takes the parsed form, so the new MAC is put into the value instead of the
    // text.
    EncString value = found;
    value.mac = signature;
    EXPECT_THROW(decryptEncString(value, enc, mac), AppError);
}

TEST(WorkerDecryption, LooksUpCamelCaseThenCapitalised) {
    const OrderedJson map = {
        {"name", nullptr}, {"Name", "upper"}, {"login", "lower"}, {"Login", "upper"}, {"", 1}};
    // A null under the camel-case key counts as missing, so the capitalised one is used; when both
    // hold values, camel case wins.
    EXPECT_EQ(*lookupCamelOrCapitalised(map, "name"), "upper");
    EXPECT_EQ(*lookupCamelOrCapitalised(map, "login"), "lower");
    EXPECT_EQ(lookupCamelOrCapitalised(map, "notes"), nullptr);
    // An empty key has no first letter to capitalise and must still be found as it stands.
    EXPECT_EQ(*lookupCamelOrCapitalised(map, ""), 1);
}

TEST(WorkerDecryption, AValueOfTheWrongTypeGivesTheErrorMap) {
    const Key64 k;
    const SecureBytes enc = k.key.mid(0, 32), mac = k.key.mid(32, 32);
    // Each map has one wrong type at a different depth: the name, a URI entry, a custom field's
    // type, an attachment and the tags.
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
