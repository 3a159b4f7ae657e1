/*
 * Compares the crypto wrappers with published test vectors and checks how they fail. Inputs are
 * passed as views, and results are turned back into byte arrays so that they can be compared as
 * hex. Failures surface as codes: authentication_failed for a GCM message that does not verify,
 * crypto_failed for the other refusals tested here. Symmetric and HMAC calls keep contexts per
 * thread and reuse them, so some tests make a valid call after failures, and the last test counts
 * and resets those contexts.
 */
#include "platform/app_error.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/argon2.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/rsa.h"
#include "platform/crypto/secure_random.h"
#include "platform/crypto/thread_state.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

#include <QSet>

#include <vector>

using namespace kelvory;
using namespace kelvory::crypto;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// This overload and the next bring keys, plaintexts and MACs into one type, so that the
// expectations can be written alike.
QByteArray bytes(const SecureBytes& b) {
    return b.toByteArray();
}

QByteArray bytes(const Mac256& m) {
    return toByteArray(m);
}

QString failureCode(const std::function<void()>& f) {
    return test::failureOf(f).code;
}

} // namespace

TEST(CryptoPrimitives, ShaDigestsMatchTheStandardVectors) {
    const QByteArray abc("abc");
    EXPECT_EQ(sha1(view(abc)).toHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256(view(abc)).toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha512(view(abc)).toHex(),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a8"
              "36ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(CryptoPrimitives, HmacSha256MatchesRfc4231) {
    struct Case {
        QByteArray key, data;
        const char* mac;
    };
    // The last key has 131 bytes, more than SHA-256's 64-byte block, so HMAC has to hash it first.
    const Case cases[] = {
        {QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes(hmacSha256(view(c.key), view(c.data))).toHex(), c.mac);
        // Parts are MACed as if concatenated.
        const QByteArray a = c.data.left(3), b = c.data.mid(3);
        EXPECT_EQ(bytes(hmacSha256(view(c.key), {view(a), view(b)})).toHex(), c.mac);
    }
}

TEST(CryptoPrimitives, ConstantTimeEqualsComparesLengthAndContent) {
    // b differs from a in its last byte only, and c is a without its last byte, so a comparison
    // that stops early or ignores the length would be caught.
    const QByteArray a("0123456789abcdef"), b("0123456789abcdeF"), c("0123456789abcde");
    EXPECT_TRUE(constantTimeEquals(view(a), view(QByteArray(a))));
    EXPECT_FALSE(constantTimeEquals(view(a), view(b)));
    EXPECT_FALSE(constantTimeEquals(view(a), view(c)));
    // Two empty views count as equal.
    EXPECT_TRUE(constantTimeEquals({}, {}));
}

TEST(CryptoPrimitives, HkdfExpandMatchesRfc5869) {
    // 42 bytes need two rounds of the 32-byte HMAC output, the second cut down to 10 bytes, so
    // both the chaining of rounds and the cut are covered.
    EXPECT_EQ(
        bytes(hkdfExpandSha256(view(hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5")),
                               view(hex("f0f1f2f3f4f5f6f7f8f9")), 42))
            .toHex(),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // The same output length with an empty info input, which must be accepted.
    EXPECT_EQ(
        bytes(hkdfExpandSha256(view(hex("19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04")),
                               {}, 42))
            .toHex(),
        "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(CryptoPrimitives, Pbkdf2HmacSha256MatchesKnownVectors) {
    struct Case {
        QByteArray password, salt;
        std::uint32_t iterations;
        std::size_t length;
        const char* key;
    };
    // One iteration and two show whether the rounds are chained. The 64-byte key is longer than
    // one HMAC output, so it needs a second block with its own counter.
    const Case cases[] = {
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c7"
         "1b845b1e30bd5"
         "09112041d3a19783"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes(pbkdf2HmacSha256(view(c.password), view(c.salt), c.iterations, c.length)).toHex(),
                  c.key);
    }
    // Short salts and an empty password are legal inputs of the formats built on this.
    EXPECT_EQ(pbkdf2HmacSha256({}, view(QByteArray("s")), 1, 16).size(), 16u);
    // A count of zero would leave no round to derive the key from, so it has to be refused.
    EXPECT_EQ(failureCode([] { pbkdf2HmacSha256(view(QByteArray("p")), view(QByteArray("salt")), 0, 32); }),
              "crypto_failed");
}

TEST(CryptoPrimitives, Aes256CbcMatchesSp800_38aAndPadsWithPkcs7) {
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const QByteArray expected = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");

    const QByteArray ct = aes256CbcEncrypt(view(key), view(iv), view(plain));
    ASSERT_EQ(ct.size(), 48); // two blocks and a whole block of padding
    // The published vector has no padding, so only the first two blocks are compared.
    EXPECT_EQ(ct.left(32), expected);
    EXPECT_EQ(bytes(aes256CbcDecrypt(view(key), view(iv), view(ct))), plain);

    QByteArray raw(32, '\0');
    // The block form neither expects nor removes padding: 32 bytes of ciphertext fill exactly the
    // 32 bytes supplied by the caller. The padded form would refuse this input, since its last
    // block does not end in padding.
    aes256CbcDecryptBlocks(
        view(key), view(iv), view(expected),
        {reinterpret_cast<std::uint8_t*>(raw.data()), static_cast<std::size_t>(raw.size())});
    EXPECT_EQ(raw, plain);

    // Empty input still gives one block that is all padding, which decrypts to nothing again.
    const QByteArray empty = aes256CbcEncrypt(view(key), view(iv), {});
    EXPECT_EQ(empty.size(), 16);
    EXPECT_TRUE(aes256CbcDecrypt(view(key), view(iv), view(empty)).empty());
}

TEST(CryptoPrimitives, Aes256CbcRefusesBadInput) {
    const QByteArray key(32, 'k'), iv(16, 'i');
    // "secret" has 6 bytes, so the block is filled up with ten bytes of 0x0a.
    const QByteArray ct = aes256CbcEncrypt(view(key), view(iv), view(QByteArray("secret")));
    // The iv steers the one block: its last byte turns the padding 0x0a into 0x0b.
    QByteArray badIv = iv;
    // In CBC the iv is XORed into the first decrypted block, so this flips the same bit of the
    // plaintext. 0x0b then announces eleven padding bytes, but the others are still 0x0a and the
    // check fails.
    badIv[15] = static_cast<char>(badIv[15] ^ 0x01);
    const QByteArray shortKey(31, 'k');
    // In order: no ciphertext, a partial block, a short key, a short iv, a short key when
    // encrypting, and broken padding. They share one code, so the code does not tell a padding
    // failure from the rest.
    const std::function<void()> failures[] = {
        [&] { aes256CbcDecrypt(view(key), view(iv), {}); },
        [&] { aes256CbcDecrypt(view(key), view(iv), view(ct.left(15))); },
        [&] { aes256CbcDecrypt(view(shortKey), view(iv), view(ct)); },
        [&] { aes256CbcDecrypt(view(key), view(iv.left(8)), view(ct)); },
        [&] { aes256CbcEncrypt(view(shortKey), view(iv), view(ct)); },
        [&] { aes256CbcDecrypt(view(key), view(badIv), view(ct)); },
    };
    for (const auto& f : failures) {
        EXPECT_EQ(failureCode(f), "crypto_failed");
    }
    // The unchanged inputs still decrypt, which shows that the failures came from the altered
    // arguments and left nothing behind.
    EXPECT_EQ(bytes(aes256CbcDecrypt(view(key), view(iv), view(ct))), "secret");
}

TEST(CryptoPrimitives, Aes256GcmMatchesTheGcmSpecificationVectors) {
    const QByteArray zeroKey(32, '\0'), zeroNonce(12, '\0');
    // Without plaintext the output is the 16-byte tag alone.
    EXPECT_EQ(aes256GcmEncrypt(view(zeroKey), view(zeroNonce), {}).toHex(),
              "530f8afbc74536b9a963b4f1c4cb738b");
    // 16 bytes of ciphertext followed by the 16-byte tag: the tag is appended to the result, not
    // returned separately.
    EXPECT_EQ(aes256GcmEncrypt(view(zeroKey), view(zeroNonce), view(QByteArray(16, '\0'))).toHex(),
              "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

    const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray nonce = hex("cafebabefacedbaddecaf888");
    // 60 bytes, not a multiple of the block size. GCM adds no padding, so the sealed form has 60 +
    // 16 = 76 bytes.
    const QByteArray plain =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
            "49a6b525b16aedf5aa0de657ba637b39");
    const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const QByteArray expected =
        hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b"
            "1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b");
    const QByteArray sealed = aes256GcmEncrypt(view(key), view(nonce), view(plain), view(aad));
    EXPECT_EQ(sealed, expected);
    EXPECT_EQ(bytes(aes256GcmDecrypt(view(key), view(nonce), view(sealed), view(aad))), plain);
    // A valid tag without ciphertext is an authentic empty message, not a failure.
    EXPECT_TRUE(
        aes256GcmDecrypt(view(zeroKey), view(zeroNonce), view(hex("530f8afbc74536b9a963b4f1c4cb738b")))
            .empty());
}

TEST(CryptoPrimitives, Aes256GcmInPartsGivesTheWholeEncryptionPartByPart) {
    const QByteArray key = secureRandomBytes(32), nonce = secureRandomBytes(12);
    // Lengths on and around the 16-byte part size, including none at all.
    for (const int size : {0, 1, 15, 16, 17, 64, 65, 200}) {
        const QByteArray plain = secureRandomBytes(size);
        QByteArray joined;
        std::vector<std::size_t> sizes;
        aes256GcmEncryptInParts(view(key), view(nonce), view(plain), 16, [&](ByteView part) {
            joined.append(reinterpret_cast<const char*>(part.data()), static_cast<qsizetype>(part.size()));
            sizes.push_back(part.size());
        });
        // GCM gives the same output for the same key, nonce and plaintext, so the two ways can be
        // compared directly. Outside a test a nonce must not be used twice with one key.
        EXPECT_EQ(joined, aes256GcmEncrypt(view(key), view(nonce), view(plain))) << size;
        // Asserted first because back() on an empty vector is undefined.
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.back(), kGcmTagSize) << size; // the tag comes last, on its own
        // The data parts are rounded up, plus one for the tag: 17 bytes give 2 + 1 = 3 calls, and
        // 0 bytes give just the tag.
        EXPECT_EQ(sizes.size(), static_cast<std::size_t>((size + 15) / 16 + 1)) << size;
    }
}

TEST(CryptoPrimitives, Aes256GcmRejectsAnyChangeWithAnAuthenticationFailure) {
    const QByteArray key(32, 'k'), nonce(12, 'n'), aad("header");
    const QByteArray sealed =
        aes256GcmEncrypt(view(key), view(nonce), view(QByteArray("payload")), view(aad));
    // The copies share their data until written to, so each change below stays in its own array
    // and sealed remains intact.
    QByteArray flippedCt = sealed, flippedTag = sealed, otherKey = key, otherNonce = nonce;
    flippedCt[0] = static_cast<char>(flippedCt[0] ^ 1);
    // The sealed form has 7 + 16 = 23 bytes: index 0 lies in the ciphertext and the last index in
    // the tag.
    flippedTag[sealed.size() - 1] = static_cast<char>(flippedTag[sealed.size() - 1] ^ 1);
    otherKey[0] = 'x';
    otherNonce[0] = 'x';
    // With no ciphertext the tag is all there is, and it has to be verified even though there is
    // nothing to decrypt.
    const QByteArray emptyTagged = aes256GcmEncrypt(view(key), view(nonce), {});
    QByteArray emptyBadTag = emptyTagged;
    emptyBadTag[0] = static_cast<char>(emptyBadTag[0] ^ 1);
    // Each case changes one thing. The last input has 15 bytes, too short to hold a tag, and gives
    // the same code as a wrong tag.
    const std::function<void()> failures[] = {
        [&] { aes256GcmDecrypt(view(key), view(nonce), view(flippedCt), view(aad)); },
        [&] { aes256GcmDecrypt(view(key), view(nonce), view(flippedTag), view(aad)); },
        [&] { aes256GcmDecrypt(view(otherKey), view(nonce), view(sealed), view(aad)); },
        [&] { aes256GcmDecrypt(view(key), view(otherNonce), view(sealed), view(aad)); },
        [&] { aes256GcmDecrypt(view(key), view(nonce), view(sealed)); }, // associated data left out
        [&] { aes256GcmDecrypt(view(key), view(nonce), view(emptyBadTag)); },
        [&] { aes256GcmDecrypt(view(key), view(nonce), view(sealed.left(15))); },
    };
    for (const auto& f : failures) {
        EXPECT_EQ(failureCode(f), "authentication_failed");
    }
    // The context is usable again after a failure.
    EXPECT_EQ(bytes(aes256GcmDecrypt(view(key), view(nonce), view(sealed), view(aad))), "payload");
}

TEST(CryptoPrimitives, Argon2MatchesRfc9106) {
    const QByteArray password(32, '\x01'), salt(16, '\x02'), secret(8, '\x03'), ad(12, '\x04');
    // 32 KiB over 4 lanes is 8 KiB per lane, the least that Argon2 allows, so neither number can
    // be changed alone without care.
    Argon2Params params{
        .variant = Argon2Variant::id, .iterations = 3, .memoryKiB = 32, .parallelism = 4, .length = 32};
    EXPECT_EQ(bytes(argon2Hash(view(password), view(salt), params, view(secret), view(ad))).toHex(),
              "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
    // The other inputs stay the same, so the different hash comes from the variant alone.
    params.variant = Argon2Variant::d;
    EXPECT_EQ(bytes(argon2Hash(view(password), view(salt), params, view(secret), view(ad))).toHex(),
              "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb");
    params.parallelism = 0;
    EXPECT_EQ(failureCode([&] { argon2Hash(view(password), view(salt), params); }), "crypto_failed");
}

TEST(CryptoPrimitives, RsaOaepSha1RoundTripsThroughPkcs8) {
    const RsaPrivateKey generated = RsaPrivateKey::generate(2048);
    // Encrypting with the generated key and decrypting with the imported one shows that the
    // private key survives the export.
    const RsaPrivateKey key = RsaPrivateKey::fromPkcs8Der(view(generated.toPkcs8Der()));
    const QByteArray secret(64, 's');
    const QByteArray ct = generated.encryptOaepSha1(view(secret));
    // The ciphertext is as long as the modulus, 2048 bits or 256 bytes, whatever the length of the
    // message.
    EXPECT_EQ(ct.size(), 256);
    EXPECT_EQ(bytes(key.decryptOaepSha1(view(ct))), secret);
    EXPECT_EQ(key.publicKeyDer(), generated.publicKeyDer());

    QByteArray tampered = ct;
    tampered[10] = static_cast<char>(tampered[10] ^ 1);
    // The altered ciphertext decrypts to a block that fails the OAEP check, so an error comes out
    // rather than wrong plaintext.
    EXPECT_EQ(failureCode([&] { key.decryptOaepSha1(view(tampered)); }), "crypto_failed");
    EXPECT_EQ(failureCode([] { RsaPrivateKey::fromPkcs8Der(view(QByteArray("not der"))); }), "crypto_failed");
    // A default-constructed key holds no key material; using it must give an error, not a crash.
    EXPECT_EQ(failureCode([] { RsaPrivateKey().decryptOaepSha1({}); }), "crypto_failed");
}

TEST(CryptoPrimitives, SecureRandomGivesFreshBytesOfTheAskedLength) {
    QSet<QByteArray> seen;
    for (int i = 0; i < 32; ++i) {
        const QByteArray r = secureRandomBytes(16);
        EXPECT_EQ(r.size(), 16);
        seen.insert(r);
    }
    // A set drops duplicates, so 32 entries mean 32 different values. A chance collision of
    // 16-byte random values is too unlikely to make this test flaky.
    EXPECT_EQ(seen.size(), 32);
    EXPECT_EQ(secureRandomKey(32).size(), 32u);
    // Asking for zero bytes is allowed and gives an empty array.
    EXPECT_TRUE(secureRandomBytes(0).isEmpty());
}

TEST(ThreadCryptoState, AResetFreesTheThreadsKeyedContextsAndLaterCallsStillWork) {
    const QByteArray key(32, '\x11');
    const QByteArray iv(16, '\x22');
    const QByteArray nonce(12, '\x33');
    // Earlier tests on this thread may have left contexts behind, so the count has to start from
    // zero.
    resetThreadCryptoState();
    ASSERT_EQ(threadCryptoContextCount(), 0);
    const QByteArray cbc = aes256CbcEncrypt(view(key), view(iv), view(QByteArray("secret")));
    const QByteArray gcm = aes256GcmEncrypt(view(key), view(nonce), view(QByteArray("secret")));
    const Mac256 mac = hmacSha256(view(key), view(QByteArray("data")));
    // Each kind of operation keeps its own context after the call has returned.
    EXPECT_EQ(threadCryptoContextCount(), 3); // CBC encryption, GCM encryption, HMAC

    resetThreadCryptoState();
    EXPECT_EQ(threadCryptoContextCount(), 0);
    // From here on the contexts have to be created anew, and the results must match what was made
    // before the reset.
    EXPECT_EQ(bytes(aes256CbcDecrypt(view(key), view(iv), view(cbc))), "secret");
    EXPECT_EQ(bytes(aes256GcmDecrypt(view(key), view(nonce), view(gcm))), "secret");
    EXPECT_EQ(bytes(hmacSha256(view(key), view(QByteArray("data")))), bytes(mac));
    {
        // Leaving the block resets the thread's state. The count of zero afterwards also covers
        // the contexts created by the calls above the block.
        const ThreadCryptoScope scope;
        (void)hmacSha256(view(key), view(QByteArray("data")));
        EXPECT_GT(threadCryptoContextCount(), 0);
    }
    EXPECT_EQ(threadCryptoContextCount(), 0);
}
