/*
 * Tests how a user is asked to prove who they are again: through the password dialog, through the
 * check of the master password in server and standalone mode, and through biometrics. SetUp gives
 * each test a new AccountWorld and stores the account's email, key derivation data and protected
 * key in it. The tests then change those values, or script the dialog's answers, to reach the
 * accepting and the refusing paths.
 */
#include "core/crypto.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/reprompt_controller.h"
#include "session/vault_mode.h"

#include "tests/session/account_fixture.h"

#include "tests/support/test_paths.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The class passes itself to its base as the template argument, which lets the base reach the two
// constants below.
class Reprompt : public PeerAccountSuite<Reprompt> {
public:
    static constexpr const char* kEmail = "re@example.com";
    static constexpr const char* kPassword = "again please";

protected:
    void SetUp() override {
        w = std::make_unique<AccountWorld>(*s_account);
        w->store().values.insert("user_email", s_account->email);
        // Stored as JSON text; a later test replaces it with text that does not parse.
        w->store().values.insert("kdf_info_json", QString::fromStdString(s_account->kdf.dump()));
        w->store().values.insert("vault_profile_key", s_account->protectedKey);
    }
    RepromptController& reprompt() { return *w->c().read(RepromptProvider); }

    std::unique_ptr<AccountWorld> w;
    // Stands for the screen that asks for the check; a null pointer stands for one that is gone.
    QObject screen;
};

} // namespace

TEST_F(Reprompt, WithoutBiometricsTheDialogAsksForTheMasterPasswordUntilItIsRight) {
    w->recorded.dialogPasswords = {"", "wrong", s_account->password};
    EXPECT_TRUE(await(reprompt().verifyUser(&screen)));
    EXPECT_EQ(w->recorded.dialogVerdicts, (std::vector<bool>{false, false, true}));
    // One call for three attempts: the dialog stays open after a wrong or empty password and is
    // not opened again.
    EXPECT_EQ(w->recorded.calls, QStringList{"dialog"});
}

TEST_F(Reprompt, ACancelledDialogOrAScreenThatIsGoneGivesFalse) {
    w->recorded.dialogPasswords = {"wrong"};
    // No answer means the dialog was cancelled, here after one wrong attempt.
    w->recorded.dialogAnswer = std::nullopt;
    EXPECT_FALSE(await(reprompt().verifyUser(&screen)));
    // Emptied so that the last line proves that no dialog is opened without a screen.
    w->recorded.calls.clear();
    EXPECT_FALSE(await(reprompt().verifyUser(nullptr)));
    EXPECT_TRUE(w->recorded.calls.isEmpty());
}

TEST_F(Reprompt, VerifyingNeverChangesTheKeysOfAnUnlockedVault) {
    ASSERT_TRUE(await(w->c().read(LockStateProvider)->unlockWithPassword(s_account->password)));
    auto crypto = w->c().read(CryptoProvider);
    // Encrypted with the keys of the open vault. It can be decrypted after a wrong and a right
    // password only if neither check replaced or cleared those keys.
    const QString sealed = crypto->encryptString("still here");
    EXPECT_FALSE(await(reprompt().verifyMasterPassword("wrong")));
    EXPECT_TRUE(await(reprompt().verifyMasterPassword(s_account->password)));
    EXPECT_EQ(crypto->decryptString(sealed), "still here");

    // A locked vault is verified against the stored data all the same, and stays locked.
    w->c().read(LockStateProvider)->lockVault();
    EXPECT_TRUE(await(reprompt().verifyMasterPassword(s_account->password)));
    // The right password was accepted, yet no master key was left behind.
    EXPECT_FALSE(crypto->hasMasterKey());
}

// The password is the right one each time, so the refusal comes from the stored data: first
// missing, then not JSON, then JSON with values that are not accepted. Each case has to give false
// and not an exception.
TEST_F(Reprompt, WithoutStoredKeyDerivationDataEveryPasswordIsRejected) {
    w->store().values.remove("kdf_info_json");
    EXPECT_FALSE(await(reprompt().verifyMasterPassword(s_account->password)));
    w->store().values.insert("kdf_info_json", "{not json");
    EXPECT_FALSE(await(reprompt().verifyMasterPassword(s_account->password)));
    w->store().values.insert("kdf_info_json", R"({"kdf":9,"kdfIterations":1})");
    EXPECT_FALSE(await(reprompt().verifyMasterPassword(s_account->password)));
}

TEST_F(Reprompt, InStandaloneModeOnlyThePasswordOfTheStandaloneVaultIsAccepted) {
    // The verifier as the standalone vault stores it, made here with Python's argon2.
    const QString salt = "00112233445566778899aabbccddeeff";
    QProcess peer;
    // The verifier is the base64 form of the SHA-256 of the first 32 of 64 Argon2id bytes. Time,
    // memory (65536 KiB) and parallelism enter the hash, so a different value on either side would
    // make the right password fail.
    peer.start(systemPython(),
               {"-c",
                "import argon2.low_level as a, hashlib, base64, sys;"
                "k = a.hash_secret_raw(b'local secret', bytes.fromhex(sys.argv[1]), time_cost=3,"
                " memory_cost=65536, parallelism=4, hash_len=64, type=a.Type.ID);"
                "print(base64.b64encode(hashlib.sha256(k[:32]).digest()).decode())",
                salt});
    ASSERT_TRUE(peer.waitForFinished(60000));
    const QString verifier = QString::fromLatin1(peer.readAllStandardOutput()).trimmed();
    // 32 digest bytes give 44 base64 characters, 4 for each started group of 3. This also catches
    // a script that failed, because waitForFinished says nothing about the exit code and the
    // output would be empty.
    ASSERT_EQ(verifier.size(), 44);

    await(storeVaultMode(w->c(), QStringLiteral("standalone")));
    EXPECT_FALSE(await(reprompt().verifyMasterPassword("local secret"))); // no salt or verifier yet
    w->store().values.insert("standalone_salt", salt);
    w->store().values.insert("standalone_verifier", verifier);
    EXPECT_TRUE(await(reprompt().verifyMasterPassword("local secret")));
    // The account's server data is still in the store, but its password does not count in this
    // mode.
    EXPECT_FALSE(await(reprompt().verifyMasterPassword(s_account->password)));
    // A salt that cannot be decoded is a refusal, even with the right password and verifier.
    EXPECT_FALSE(await(verifyStandaloneMasterPassword(verifier, "local secret", "not hex")));
}

TEST_F(Reprompt, WithoutAFingerprintReaderTheBiometricStepIsRefused) {
    // A missing reader has to be answered with false; an exception would fail the test.
    EXPECT_FALSE(await(reprompt().authenticateBiometric("Verify with biometrics to access this item")));
}
