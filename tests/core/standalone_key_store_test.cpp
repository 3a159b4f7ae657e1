/*
 * Derives, uses and wipes the two keys of a standalone store through free functions that all take
 * the store as an argument. The cases derive keys from a password and salt or install random ones,
 * then compare verifiers, blobs or key bytes. Failures are checked by exact message where two
 * refusals must be told apart, so changing the order of the checks can break a case.
 */
#include "core/standalone_key_store.h"

#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {
// A run that throws nothing returns "no failure", so the caller's comparison fails instead of
// passing unnoticed. Exceptions other than AppError go through to the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.message().toStdString();
    }
    return "no failure";
}
} // namespace

TEST(StandaloneKeyStoreTest, DerivationIsStableAcrossRunsAndTellsPasswordsApart) {
    StandaloneKeyStore a, b, c;
    const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
    await(deriveStandaloneKeys(a, QStringLiteral("correct horse"), salt));
    // The upper-case salt spells the same bytes, so it must lead to the same keys as store a.
    await(deriveStandaloneKeys(b, QStringLiteral("correct horse"), salt.toUpper()));
    await(deriveStandaloneKeys(c, QStringLiteral("correct horsf"), salt));
    const QString va = await(computeStandaloneVerifier(a));
    // 32 bytes take 11 groups of 4 characters in padded base64, hence 44.
    EXPECT_EQ(va.size(), 44);
    EXPECT_EQ(va, await(computeStandaloneVerifier(b)));
    EXPECT_NE(va, await(computeStandaloneVerifier(c)));
    EXPECT_TRUE(a.macKey()->equals(*b.macKey()));
    EXPECT_FALSE(a.encryptionKey()->equals(*a.macKey()));
}

TEST(StandaloneKeyStoreTest, BlobsRoundTripWithAFreshIvAndRejectTampering) {
    StandaloneKeyStore keys;
    test::installRandomKeys(keys);
    const QString text = QStringLiteral("Grüße ✓ secret");
    const QString one = await(encryptStandaloneBlob(keys, text));
    const QString two = await(encryptStandaloneBlob(keys, text));
    EXPECT_NE(one, two);
    EXPECT_EQ(await(decryptStandaloneBlob(keys, one)), text);
    EXPECT_EQ(await(decryptStandaloneBlob(keys, two)), text);
    EXPECT_EQ(one.split('|')[2].size(), 44); // 32-byte MAC in padded base64

    QStringList parts = one.split('|');
    EXPECT_EQ(failureOf([&] { await(decryptStandaloneBlob(keys, parts[0] + '|' + parts[1])); }),
              "Invalid blob format");
    EXPECT_EQ(failureOf([&] { await(decryptStandaloneBlob(keys, one + QStringLiteral("|AAAA"))); }),
              "Invalid blob format");
    // The first character carries six real bits of the MAC's first byte, so the text stays valid
    // base64 and only the comparison can fail. The last character before the "=" has two spare
    // bits, where A to B could change nothing.
    parts[2] =
        QString(parts[2]).replace(0, 1, parts[2][0] == 'A' ? QStringLiteral("B") : QStringLiteral("A"));
    EXPECT_EQ(failureOf([&] { await(decryptStandaloneBlob(keys, parts.join('|'))); }),
              "HMAC verification failed");

    StandaloneKeyStore other;
    test::installRandomKeys(other);
    EXPECT_EQ(failureOf([&] { await(decryptStandaloneBlob(other, one)); }), "HMAC verification failed");
}

TEST(StandaloneKeyStoreTest, AWipedStoreRefusesEveryKeyOperation) {
    StandaloneKeyStore keys;
    test::installRandomKeys(keys);
    wipeStandaloneKeys(keys);
    EXPECT_FALSE(keys.isUnlocked());
    EXPECT_FALSE(keys.macKey());
    EXPECT_EQ(failureOf([&] { await(encryptStandaloneBlob(keys, QStringLiteral("x"))); }),
              "Vault not unlocked");
    // The text is no readable blob, yet the locked store must be what gets reported.
    EXPECT_EQ(failureOf([&] { await(decryptStandaloneBlob(keys, QStringLiteral("a|b|c"))); }),
              "Vault not unlocked");
    EXPECT_EQ(failureOf([&] { await(computeStandaloneVerifier(keys)); }), "Keys not derived");
}

TEST(StandaloneKeyStoreTest, ABadSaltFailsBeforeAnyKeyIsTouched) {
    StandaloneKeyStore keys;
    test::installRandomKeys(keys);
    const SecureBytes before = keys.encryptionKey()->clone();
    EXPECT_THROW(await(deriveStandaloneKeys(keys, QStringLiteral("pw"), QStringLiteral("abc"))), AppError);
    // This salt has an even length, so unlike "abc" it fails for its digits: z is not hexadecimal.
    EXPECT_THROW(
        await(deriveStandaloneKeys(keys, QStringLiteral("pw"), QStringLiteral("zz112233445566778899"))),
        AppError);
    EXPECT_TRUE(keys.encryptionKey()->equals(before));
}

TEST(StandaloneKeyStoreTest, SaltsAndIdsAreThirtyTwoLowerCaseHexDigits) {
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = newStandaloneSalt();
        const QString id = newStandaloneItemId();
        EXPECT_TRUE(form.match(s).hasMatch()) << s.toStdString();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        // Salts and ids share one set: 50 rounds of two give 100 only if no value repeats, even
        // across the two kinds.
        seen << s << id;
    }
    EXPECT_EQ(seen.size(), 100);
    EXPECT_EQ(hexToBytes(QStringLiteral("00Ff")), QByteArray::fromHex("00ff"));
}
