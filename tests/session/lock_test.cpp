#include "core/crypto.h"
#include "platform/crypto/thread_state.h"
#include "session/auth/activity_tracker.h"
#include "session/auth/auto_lock_minutes.h"
#include "session/auth/lock_notifier.h"
#include "session/plaintext_holders.h"

#include "platform/app_paths.h"
#include "platform/manual_clock.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/session/account_fixture.h"
#include "tests/support/held_pool.h"
#include "tests/support/listed_holder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

constexpr std::int64_t kMinute = 60'000;

// A platform whose biometric check passes or fails as told.
class FakeLocalAuth final : public LocalAuth {
public:
    QStringList kinds{"fingerprint"};
    bool answer = true;
    QStringList reasons;
    std::function<void()> whileChecking; // runs while the finger is checked
    // A copy: g++ 12 moves from a member named in co_return.
    QCoro::Task<QStringList> availableBiometrics() override { co_return QStringList(kinds); }
    QCoro::Task<bool> authenticate(QString reason, BiometricRequestOptions options) override {
        reasons << reason;
        EXPECT_TRUE(options.biometricOnly);
        if (whileChecking) {
            whileChecking();
        }
        co_return answer;
    }
};

class Lock : public PeerAccountSuite<Lock> {
public:
    static constexpr const char* kEmail = "lock@example.com";
    static constexpr const char* kPassword = "open sesame";

protected:
    void SetUp() override { start({}); }

    void start(std::vector<ProviderOverride> extra) {
        w = std::make_unique<AccountWorld>(*s_account, nullptr, std::vector<int>{}, std::move(extra));
        // What a login left behind: the offline unlock needs nothing from the server.
        w->store().values.insert("user_email", s_account->email);
        w->store().values.insert("kdf_info_json", QString::fromStdString(s_account->kdf.dump()));
        w->store().values.insert("vault_profile_key", s_account->protectedKey);
        w->store().values.insert("access_token", "a");
        w->server.reset(); // offline from here on
    }
    LockNotifier& lock() { return *w->c().read(LockStateProvider); }
    ManualClock& clock() { return *w->world->clock; }
    void unlock() { ASSERT_TRUE(await(lock().unlockWithPassword(s_account->password))); }

    std::unique_ptr<AccountWorld> w;
};

} // namespace

TEST_F(Lock, TheVaultStartsLockedAndUnlocksOfflineWithTheRightPasswordOnly) {
    EXPECT_TRUE(lock().isLocked());
    const UnlockResult wrong = await(lock().unlockWithPassword("wrong"));
    EXPECT_FALSE(wrong);
    EXPECT_EQ(wrong.failure.value_or(Failure{}).code, "wrong_password");
    EXPECT_TRUE(lock().isLocked());
    EXPECT_FALSE(w->c().read(CryptoProvider)->hasMasterKey()); // the wrong key was never installed
    unlock();
    EXPECT_FALSE(lock().isLocked());
    EXPECT_TRUE(w->c().read(CryptoProvider)->isUnlocked());
    EXPECT_EQ(w->recorded.calls, QStringList{"unlocked"}); // the vault state loads itself on it
}

TEST_F(Lock, UnlockFailsWhenAnyStoredValueIsMissing) {
    for (const char* key : {"kdf_info_json", "vault_profile_key", "user_email"}) {
        start({});
        w->store().values.remove(key);
        const UnlockResult missing = await(lock().unlockWithPassword(s_account->password));
        EXPECT_EQ(missing.failure.value_or(Failure{}).code, "no_unlock_data") << key;
        EXPECT_FALSE(w->c().read(CryptoProvider)->hasMasterKey()) << key;
    }
    // Damaged stored data is a failure of its own, not a wrong password.
    start({});
    w->store().values["kdf_info_json"] = "[1]";
    const UnlockResult damaged = await(lock().unlockWithPassword(s_account->password));
    EXPECT_EQ(damaged.failure.value_or(Failure{}).code, "bad_stored_data");
    EXPECT_TRUE(lock().isLocked());
}

TEST_F(Lock, LockingWipesTheKeysEmptiesTheVaultAndKeepsTheSession) {
    unlock();
    w->recorded.calls.clear();
    EXPECT_GT(crypto::threadCryptoContextCount(), 0); // the unlock decrypted on this thread
    lock().lockVault();
    EXPECT_TRUE(lock().isLocked());
    EXPECT_FALSE(w->c().read(CryptoProvider)->hasMasterKey());
    EXPECT_EQ(crypto::threadCryptoContextCount(), 0);
    EXPECT_EQ(w->recorded.calls, QStringList{"locked"}); // the vault empties itself, the temporary files go
    EXPECT_EQ(w->store().values.value("access_token"), "a");
    lock().lockVault(); // a second lock changes nothing further
    EXPECT_TRUE(lock().isLocked());
}

TEST_F(Lock, TheAutoLockTimerDefaultsToFiveMinutesAndRestartsOnActivity) {
    unlock();
    clock().advance(4 * kMinute);
    lock().onUserActivity();
    lock().onUserActivity(); // two presses in quick succession: one pending timer
    EXPECT_EQ(clock().activeTimers(), 1);
    clock().advance(5 * kMinute - 1);
    EXPECT_FALSE(lock().isLocked());
    clock().advance(1);
    EXPECT_TRUE(lock().isLocked());

    // While locked, activity arms nothing.
    lock().onUserActivity();
    EXPECT_FALSE(lock().hasPendingAutoLock());
}

TEST_F(Lock, StoredMinutesThatAreNotAPositiveNumberMeanNever) {
    for (const char* stored : {"0", "-3", "abc"}) {
        start({});
        w->store().values.insert("auto_lock_minutes", stored);
        ActivityTracker tracker(w->c());
        unlock();
        EXPECT_FALSE(lock().hasPendingAutoLock()) << stored;
        clock().advance(120 * kMinute);
        EXPECT_FALSE(lock().isLocked()) << stored;
    }
}

TEST_F(Lock, ANumberThatIsNotAChoiceStillLocksAfterThatManyMinutes) {
    w->store().values.insert("auto_lock_minutes", "10");
    unlock();
    clock().advance(10 * kMinute - 1);
    EXPECT_FALSE(lock().isLocked());
    clock().advance(1);
    EXPECT_TRUE(lock().isLocked());
}

TEST_F(Lock, TheIdleCheckLocksBetweenOneAndOneQuarterMinutesAfterTheLastPress) {
    w->store().values.insert("auto_lock_minutes", "1");
    ActivityTracker tracker(w->c());
    int pops = 0;
    ListedHolder pages(*w->c().read(plaintextHoldersProvider),
                       {"pages", HeldVault::either, LetGoTurn::screens}, [&] { ++pops; });
    unlock();
    clock().advance(5'000);
    tracker.recordActivity(); // a press outside the vault home: the one-shot timer is not renewed...
    clock().advance(45'000);
    lock().onUserActivity(); // ...while one inside it pushes that timer to 110 s
    clock().advance(24'999); // 74.999 s
    EXPECT_FALSE(lock().isLocked());
    clock().advance(1); // the check at 75 s sees 70 s of idleness
    EXPECT_TRUE(lock().isLocked());
    EXPECT_EQ(pops, 1);
}

TEST_F(Lock, ReturningToTheForegroundChecksAtOnce) {
    w->store().values.insert("auto_lock_minutes", "1");
    ActivityTracker tracker(w->c());
    unlock();
    clock().advance(1'000);
    tracker.recordActivity();
    clock().advance(49'000);
    lock().onUserActivity(); // the one-shot timer now runs to 110 s
    clock().advance(11'000); // 61 s: the check at 60 s saw 59 s of idleness
    EXPECT_FALSE(lock().isLocked());
    tracker.onApplicationResumed();
    EXPECT_TRUE(lock().isLocked());

    // A tracker that is no longer shown leaves the vault alone.
    unlock();
    tracker.setShown(false);
    clock().advance(1'000);
    tracker.onApplicationResumed();
    EXPECT_FALSE(lock().isLocked());
}

TEST_F(Lock, InStandaloneModeTheIdleCheckLocksOnlyTheOpenStandaloneVault) {
    QTemporaryDir dirs;
    app_paths::setRootsForTesting(dirs.filePath("data"), dirs.filePath("tmp"));
    w->store().values.insert("auto_lock_minutes", "1");
    w->store().values.insert("vault_mode", "standalone");
    auto standalone = w->c().read(StandaloneVaultControllerProvider);
    installRandomKeys(*w->c().read(StandaloneKeyStoreProvider));
    await(standalone->loadStandaloneVault());
    int standaloneLocks = 0;
    QObject::connect(standalone.get(), &StandaloneVaultController::changed, [&] {
        standaloneLocks += std::holds_alternative<StandaloneVaultLocked>(standalone->state()) ? 1 : 0;
    });
    ActivityTracker tracker(w->c());
    unlock();
    w->recorded.calls.clear();
    lock().onUserActivity();
    clock().advance(60'000);
    EXPECT_EQ(standaloneLocks, 1);
    // The server lock's own timer still runs; the idle check itself never touched it, and a
    // standalone vault that is already locked is left alone.
    clock().advance(15'000);
    EXPECT_EQ(standaloneLocks, 1);
    app_paths::setRootsForTesting({}, {});
}

TEST_F(Lock, TheAutoLockSettingStoresItsChoicesAndRestartsTheTimer) {
    auto minutes = w->c().read(AutoLockMinutesProvider);
    EXPECT_EQ(minutes->minutes(), 5);
    unlock();
    await(minutes->setAutoLockMinutes(std::nullopt));
    EXPECT_EQ(w->store().values.value("auto_lock_minutes"), "0");
    EXPECT_FALSE(lock().hasPendingAutoLock());
    await(minutes->setAutoLockMinutes(60));
    EXPECT_EQ(w->store().values.value("auto_lock_minutes"), "60");
    clock().advance(60 * kMinute);
    EXPECT_TRUE(lock().isLocked());
    EXPECT_EQ(autoLockChoices(), (std::vector<std::optional<int>>{std::nullopt, 1, 5, 15, 30, 60}));
}

TEST_F(Lock, BiometricUnlockIsUnavailableOnThisPlatformAndTheCallersFallBack) {
    w->store().values.insert("saved_password", s_account->password);
    EXPECT_FALSE(await(lock().isBiometricUnlockAvailable()));
    EXPECT_FALSE(await(lock().biometricUnlock("Unlock Kelvory")));
    EXPECT_TRUE(lock().isLocked());
}

TEST_F(Lock, BiometricUnlockUsesTheSavedPasswordAfterTheCheck) {
    auto platform = std::make_shared<FakeLocalAuth>();
    start({ProviderOverride::withValue(LocalAuthProvider, std::shared_ptr<LocalAuth>(platform))});
    EXPECT_FALSE(await(lock().isBiometricUnlockAvailable())); // no saved password
    EXPECT_FALSE(await(lock().biometricUnlock("Unlock")));

    w->store().values.insert("saved_password", "changed elsewhere");
    EXPECT_TRUE(await(lock().isBiometricUnlockAvailable()));
    EXPECT_FALSE(await(lock().biometricUnlock("Unlock")));

    w->store().values.insert("saved_password", s_account->password);
    platform->answer = false;
    EXPECT_FALSE(await(lock().biometricUnlock("Unlock")));
    platform->answer = true;
    EXPECT_TRUE(await(lock().biometricUnlock("Unlock")));
    EXPECT_FALSE(lock().isLocked());
    EXPECT_TRUE(lock().hasPendingAutoLock());
}

// A lock while an unlock runs wins, whenever it comes: the vault ends locked without keys, the
// unlock says why, nothing announces an unlocked vault after the lock, and the next unlock works.
TEST_F(Lock, ALockDuringAPasswordOrFingerprintUnlockIsNeverUndone) {
    struct Case {
        const char* name;
        bool fingerprint;
        const char* lockAtRead;  // the secure-store read the lock comes with, else:
        bool whileDeriving;      // the lock comes as soon as the unlock waits for its key, else:
        bool whileFingerChecked; // the lock comes while the finger is checked
    };
    const std::vector<Case> cases{
        {"password, reading the key-derivation data", false, "kdf_info_json", false, false},
        {"password, deriving the key", false, nullptr, true, false},
        {"password, arming the auto-lock", false, "auto_lock_minutes", false, false},
        {"fingerprint, checking the finger", true, nullptr, false, true},
        {"fingerprint, reading the saved password", true, "saved_password", false, false},
        {"fingerprint, deriving the key", true, nullptr, true, false},
        {"fingerprint, arming the auto-lock", true, "auto_lock_minutes", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<FakeLocalAuth>();
        start({ProviderOverride::withValue(LocalAuthProvider, std::shared_ptr<LocalAuth>(platform))});
        w->store().values.insert("saved_password", s_account->password);
        bool locked = false;
        const auto lockNow = [&] {
            if (!locked) {
                locked = true;
                lock().lockVault();
            }
        };
        if (c.lockAtRead) {
            w->store().onRead = [&, key = QString::fromUtf8(c.lockAtRead)](const QString& read) {
                if (read == key) {
                    lockNow();
                }
            };
        }
        if (c.whileFingerChecked) {
            platform->whileChecking = lockNow;
        }
        std::optional<Failure> failure;
        bool opened = false;
        // The derivation waits for a worker until the lock has come: a quick one would otherwise
        // end before the unlock awaits it, and the whole unlock before the lock.
        std::optional<test::HeldPool> workers;
        const auto lockWhileDeriving = [&](bool running) {
            if (c.whileDeriving) {
                EXPECT_TRUE(running) << "the unlock ended before the lock could come";
                lockNow();
                workers->release();
            }
        };
        if (c.whileDeriving) {
            workers.emplace();
        }
        if (c.fingerprint) {
            test::Started<bool> running(lock().biometricUnlock("Unlock"));
            lockWhileDeriving(!running.done());
            opened = running.result();
        } else {
            test::Started<UnlockResult> running(lock().unlockWithPassword(s_account->password));
            lockWhileDeriving(!running.done());
            const UnlockResult result = running.result();
            opened = static_cast<bool>(result);
            failure = result.failure;
        }
        w->store().onRead = nullptr;
        ASSERT_TRUE(locked);
        EXPECT_FALSE(opened);
        if (!c.fingerprint) {
            EXPECT_EQ(failure.value_or(Failure{}).code, "vault_locked");
        }
        EXPECT_TRUE(lock().isLocked());
        EXPECT_FALSE(w->c().read(CryptoProvider)->hasMasterKey());
        EXPECT_FALSE(w->c().read(CryptoProvider)->isUnlocked());
        ASSERT_FALSE(w->recorded.calls.isEmpty());
        EXPECT_EQ(w->recorded.calls.back(), "locked");
        EXPECT_FALSE(w->recorded.calls.contains("unlocked"));

        unlock();
        EXPECT_EQ(w->recorded.calls.back(), "unlocked");
    }
}

TEST_F(Lock, AStoreWithAMasterKeyButNoUserKeyStartsLocked) {
    w->c().read(CryptoProvider)->setMasterKey(SecureBytes(32));
    EXPECT_TRUE(lock().isLocked());
}

TEST_F(Lock, AnUnlockCountsAsActivitySoTheIdleCheckWaitsItsMinutesAfterIt) {
    w->store().values.insert("auto_lock_minutes", "1");
    ActivityTracker tracker(w->c());
    // Locked for longer than the idle time, then unlocked by typing the password alone.
    clock().advance(10 * kMinute);
    unlock();
    clock().advance(59'999);
    EXPECT_FALSE(lock().isLocked()) << "the checks before a minute after the unlock leave it open";
    clock().advance(15'001);
    EXPECT_TRUE(lock().isLocked());
}
