#include "core/crypto.h"
#include "core/key_derivation.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/rsa.h"
#include "platform/crypto/secure_random.h"
#include "platform/log.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

QString keyStoreFailure(const std::function<void()>& f) {
    return test::failureOf(f).detail;
}

// A master key and the protected user key that it unwraps.
struct Account {
    SecureBytes masterKey = crypto::secureRandomKey(32);
    SecureBytes userKey = crypto::secureRandomKey(64);

    SecureBytes stretched() const {
        return hkdfExpand(masterKey.span(), "enc") + hkdfExpand(masterKey.span(), "mac");
    }
    QString protect(const SecureBytes& plain) const { return encryptToEncString(plain.span(), stretched()); }
    QString protectedKey() const { return protect(userKey); }

    void unlock(Crypto& store) const {
        store.setMasterKey(masterKey);
        store.unlockUserKey(protectedKey());
    }
};

} // namespace

TEST(KeyStore, UnlocksWithTheMasterKeyAndUsesTheFirst64Bytes) {
    const Account account;
    Crypto store;
    EXPECT_FALSE(store.isUnlocked());
    EXPECT_EQ(keyStoreFailure([&] { store.unlockUserKey(account.protectedKey()); }), "Master key not set");

    store.setMasterKey(account.masterKey);
    const SecureBytes longKey = account.userKey + crypto::secureRandomKey(16); // 80 bytes
    store.unlockUserKey(account.protect(longKey));
    ASSERT_TRUE(store.isUnlocked());
    const auto snapshot = store.workerKeySnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->encKey.equals(account.userKey.mid(0, 32)));
    EXPECT_TRUE(snapshot->macKey.equals(account.userKey.mid(32, 32)));
}

TEST(KeyStore, AFailedUnlockKeepsTheEarlierKeys) {
    const Account account;
    Crypto store;
    account.unlock(store);
    const QString secret = store.encryptString("still readable");

    const auto tooShort = account.protect(crypto::secureRandomKey(63));
    EXPECT_EQ(keyStoreFailure([&] { store.unlockUserKey(tooShort); }), "Vault key too short: 63 bytes");
    EXPECT_EQ(keyStoreFailure([&] { store.unlockUserKey("not an enc string"); }),
              "Invalid profile key CipherString");
    EXPECT_EQ(keyStoreFailure([&] { store.unlockUserKey(""); }), "Invalid profile key CipherString");

    // A wrong master password gives a different master key.
    Crypto wrong;
    wrong.setMasterKey(crypto::secureRandomKey(32));
    EXPECT_EQ(keyStoreFailure([&] { wrong.unlockUserKey(account.protectedKey()); }),
              "HMAC verification failed");
    EXPECT_FALSE(wrong.isUnlocked());

    EXPECT_TRUE(store.isUnlocked());
    EXPECT_EQ(store.decryptString(secret), "still readable");
}

TEST(KeyStore, DecryptStringSkipsEmptyAndUnparsableTextsSilentlyAndLogsFailures) {
    const Account account;
    Crypto store;
    EXPECT_FALSE(store.decryptString("").has_value()); // before the keys are looked at
    EXPECT_EQ(keyStoreFailure([&] { store.decryptString("2.x|y|z"); }), "Vault not unlocked");
    EXPECT_EQ(keyStoreFailure([&] { store.decryptBytes("2.x|y|z"); }), "Vault not unlocked");
    EXPECT_EQ(keyStoreFailure([&] { store.encryptString("x"); }), "Vault not unlocked");
    EXPECT_EQ(keyStoreFailure([&] { store.cipherItemKey(std::nullopt, std::nullopt); }),
              "Vault not unlocked");

    account.unlock(store);
    test::LogCapture log;
    EXPECT_FALSE(store.decryptString("").has_value());
    EXPECT_FALSE(store.decryptString("garbage").has_value());
    EXPECT_TRUE(log.lines.isEmpty());

    const QString foreign = encryptStringWithKey("other key", crypto::secureRandomKey(64));
    EXPECT_FALSE(store.decryptString(foreign).has_value());
    EXPECT_FALSE(store.decryptBytes(foreign).has_value());
    // Bytes that are not UTF-8 fail as text but not as bytes.
    const QString binary = store.encryptString("x");
    const QString notUtf8 = encryptToEncString(crypto::view(QByteArray("\xff\xfe")), account.userKey);
    EXPECT_FALSE(store.decryptString(notUtf8).has_value());
    EXPECT_EQ(store.decryptBytes(notUtf8)->toByteArray(), QByteArray("\xff\xfe"));
    EXPECT_EQ(store.decryptBytes(binary)->toByteArray(), "x");
    EXPECT_EQ(log.lines, (QStringList{"[Crypto] decryptString error: HMAC verification failed",
                                      "[Crypto] decryptBytes error: HMAC verification failed",
                                      "[Crypto] decryptString error: Invalid UTF-8 in decrypted text"}));
}

TEST(KeyStore, DecryptsWithGivenAndOrganisationKeys) {
    const Account account;
    Crypto store;
    account.unlock(store);
    const SecureBytes itemKey = crypto::secureRandomKey(64);
    test::LogCapture log;
    EXPECT_EQ(store.decryptWithKey(encryptStringWithKey("item value", itemKey), itemKey), "item value");
    EXPECT_FALSE(store.decryptWithKey(std::nullopt, itemKey).has_value());
    EXPECT_FALSE(store.decryptWithKey(QString(), itemKey).has_value());
    EXPECT_FALSE(store.decryptBytesWithKey("", itemKey).has_value());
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_FALSE(store.decryptWithKey(encryptStringWithKey("v", itemKey), itemKey.mid(0, 32)).has_value());
    EXPECT_FALSE(store.decryptBytesWithKey(encryptStringWithKey("v", itemKey), account.userKey).has_value());
    EXPECT_FALSE(store.decryptWithOrgKey(encryptStringWithKey("v", itemKey), "no-such-org").has_value());
    EXPECT_EQ(log.lines, (QStringList{"[Crypto] decryptWithKey error: key shorter than 64 bytes",
                                      "[Crypto] decryptBytesWithKey error: HMAC verification failed"}));
}

TEST(KeyStore, CipherItemKeyUnwrapsOnlyA64ByteItemKey) {
    const Account account;
    Crypto store;
    account.unlock(store);
    const auto base = store.cipherItemKey(std::nullopt, std::nullopt);
    ASSERT_TRUE(base.has_value());
    EXPECT_TRUE(base->equals(account.userKey));
    EXPECT_TRUE(store.cipherItemKey(QString(), std::nullopt)->equals(account.userKey));

    const SecureBytes itemKey = crypto::secureRandomKey(64);
    const auto unwrapped =
        store.cipherItemKey(encryptToEncString(itemKey.span(), account.userKey), std::nullopt);
    ASSERT_TRUE(unwrapped.has_value());
    EXPECT_TRUE(unwrapped->equals(itemKey));
    EXPECT_FALSE(store
                     .cipherItemKey(encryptToEncString(crypto::secureRandomKey(32).span(), account.userKey),
                                    std::nullopt)
                     .has_value());
    EXPECT_FALSE(store.cipherItemKey("garbage", std::nullopt).has_value());
    EXPECT_FALSE(store.cipherItemKey(std::nullopt, QStringLiteral("unknown-org")).has_value());
}

TEST(KeyStore, LoadsOrganisationKeysAndSkipsTheOnesThatDoNotUnwrap) {
    const Account account;
    Crypto store;
    account.unlock(store);
    const crypto::RsaPrivateKey rsa = crypto::RsaPrivateKey::generate(2048);
    const QString privateKey = encryptToEncString(rsa.toPkcs8Der().span(), account.userKey);
    const SecureBytes orgKey = crypto::secureRandomKey(64);
    auto wrap = [&](const SecureBytes& key) {
        return "4." + codec::base64Encode(rsa.encryptOaepSha1(key.span()));
    };

    test::LogCapture log;
    store.loadOrgKeys(privateKey, {{"good", wrap(orgKey)},
                                   {"short", wrap(crypto::secureRandomKey(32))},
                                   {"not-rsa", encryptToEncString(orgKey.span(), account.userKey)},
                                   {"empty", ""},
                                   {"broken", "4." + codec::base64Encode(QByteArray(256, 'x'))}});
    EXPECT_TRUE(store.hasOrgKey("good"));
    for (const char* id : {"short", "not-rsa", "empty", "broken"}) {
        EXPECT_FALSE(store.hasOrgKey(id)) << id;
    }
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("[Crypto] org key decryption failed for broken: "));
    EXPECT_EQ(store.decryptWithOrgKey(encryptStringWithKey("org name", orgKey), "good"), "org name");

    // A later load adds to the map; organisations no longer listed stay.
    store.loadOrgKeys(privateKey, {{"second", wrap(orgKey)}});
    EXPECT_TRUE(store.hasOrgKey("good"));
    EXPECT_TRUE(store.hasOrgKey("second"));

    log.lines.clear();
    store.loadOrgKeys(encryptStringWithKey("not a DER key", account.userKey), {{"third", wrap(orgKey)}});
    EXPECT_FALSE(store.hasOrgKey("third"));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("[Crypto] RSA private key decryption failed: "))
        << log.lines[0].toStdString();
}

TEST(KeyStore, WipeAndNewMasterKeyForgetEverything) {
    const Account account;
    Crypto store;
    account.unlock(store);
    EXPECT_TRUE(store.canDecryptUserKey(account.masterKey, account.protectedKey()));
    EXPECT_FALSE(store.canDecryptUserKey(crypto::secureRandomKey(32), account.protectedKey()));
    EXPECT_FALSE(store.canDecryptUserKey(account.masterKey, "garbage"));

    store.setMasterKey(crypto::secureRandomKey(32));
    EXPECT_TRUE(store.hasMasterKey());
    EXPECT_FALSE(store.isUnlocked());

    account.unlock(store);
    store.wipeKeys();
    EXPECT_FALSE(store.hasMasterKey());
    EXPECT_FALSE(store.isUnlocked());
    EXPECT_FALSE(store.workerKeySnapshot().has_value());
    // The check never needs the store's own keys.
    EXPECT_TRUE(store.canDecryptUserKey(account.masterKey, account.protectedKey()));
}

TEST(KeyStore, ZeroFillOverwritesInPlace) {
    SecureBytes key = crypto::secureRandomKey(32);
    const std::uint8_t* buffer = key.data();
    zeroFill(&key);
    EXPECT_EQ(key.data(), buffer);
    EXPECT_EQ(key.toByteArray(), QByteArray(32, '\0'));
    std::optional<SecureBytes> none;
    zeroFill(none);
    zeroFill(nullptr);
}

TEST(KeyStore, WorkerSnapshotsAreIndependentCopies) {
    const Account account;
    Crypto store;
    account.unlock(store);
    auto snapshot = store.workerKeySnapshot();
    ASSERT_TRUE(snapshot);
    WorkerKeySnapshot copy = snapshot->clone();
    snapshot->wipe();
    EXPECT_TRUE(snapshot->encKey.empty());
    EXPECT_TRUE(copy.encKey.equals(account.userKey.mid(0, 32)));
    EXPECT_TRUE(store.workerKeySnapshot()->macKey.equals(account.userKey.mid(32, 32)));
}
