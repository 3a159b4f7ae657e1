#include "tools/password_health_notifier.h"

#include "core/db_crypto_init.h"
#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "session/standalone/standalone_vault_controller.h"
#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/held_pool.h"
#include "tests/support/listed_holder.h"
#include "tests/support/memory_secret_store.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

VaultItem login(const QString& id, const QString& password) {
    VaultItem item;
    item.id = id;
    item.name = id;
    item.type = CipherType::login;
    item.login = ItemLogin{.password = password};
    return item;
}

// The notifier over a vault the test changes at will and a breach service it scripts.
struct HealthRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::optional<QList<VaultItem>> items = QList<VaultItem>{};
    bool gatherFails = false;
    int gathers = 0;
    QList<QList<QString>> asked; // the passwords of each breach check
    QSet<QString> breached;      // what the service finds
    QSet<QString> unreachable;   // passwords whose lookup fails
    std::unique_ptr<PasswordHealthNotifier> notifier;
    QList<QString> kinds; // the states seen, in order

    static QCoro::Task<std::optional<QList<VaultItem>>> gather(HealthRig* rig) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        ++rig->gathers;
        if (rig->gatherFails) {
            throw AppError(QStringLiteral("standalone_read_failed"));
        }
        // A copy first: g++ 12 moves from the operand of co_return even when it is a member.
        std::optional<QList<VaultItem>> items = rig->items;
        co_return items;
    }
    static QCoro::Task<BreachCheckOutcome> check(HealthRig* rig, QList<QString> passwords) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        rig->asked.push_back(passwords);
        BreachCheckOutcome out;
        for (const QString& p : passwords) {
            if (rig->unreachable.contains(p)) {
                ++out.unchecked;
            } else {
                out.found.insert(p, rig->breached.contains(p));
            }
        }
        co_return out;
    }

    void make() {
        notifier = std::make_unique<PasswordHealthNotifier>(
            test::holdersList(), [this] { return gather(this); },
            [this](QList<QString> p) { return check(this, p); }, clock);
        QObject::connect(notifier.get(), &PasswordHealthNotifier::changed, [this] {
            const auto& s = notifier->state();
            kinds << (std::holds_alternative<PasswordHealthLoading>(s)  ? "loading"
                      : std::holds_alternative<PasswordHealthFailed>(s) ? "failed"
                                                                        : "report");
        });
    }
    const PasswordHealthReport& waitForReport() {
        spinUntil([this] { return notifier->report() != nullptr; });
        return *notifier->report();
    }
};

} // namespace

TEST(PasswordHealthNotifier, BuildsOnFirstUseAndARefreshShowsLoadingWithThePreviousReport) {
    HealthRig rig;
    rig.items = QList<VaultItem>{login("a", "short"), login("b", "Str0ng-Passw0rd!")};
    rig.make();
    EXPECT_TRUE(rig.notifier->isLoading());
    EXPECT_EQ(rig.waitForReport().totalLogins, 2);
    EXPECT_EQ(rig.notifier->report()->weakCount(), 1);

    Started refresh(rig.notifier->refreshHealthReport());
    const auto* loading = std::get_if<PasswordHealthLoading>(&rig.notifier->state());
    ASSERT_NE(loading, nullptr);
    ASSERT_TRUE(loading->previous);
    EXPECT_EQ(loading->previous->totalLogins, 2);
    refresh.result();
    EXPECT_EQ(rig.notifier->report()->totalLogins, 2);

    // No vault open: the empty report, not an error.
    rig.items.reset();
    await(rig.notifier->refreshHealthReport());
    ASSERT_NE(rig.notifier->report(), nullptr);
    EXPECT_EQ(rig.notifier->report()->totalLogins, 0);
    EXPECT_EQ(healthScore(*rig.notifier->report()), 100);
}

TEST(PasswordHealthNotifier, AFailedReadBecomesTheErrorStateForBuildAndCheckAlike) {
    HealthRig rig;
    rig.gatherFails = true;
    rig.make();
    spinUntil([&] { return !rig.notifier->isLoading(); });
    const auto* failed = std::get_if<PasswordHealthFailed>(&rig.notifier->state());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure.code, "standalone_read_failed");

    // A check needs a report to start from.
    await(rig.notifier->checkBreaches());
    EXPECT_TRUE(rig.asked.isEmpty());

    rig.gatherFails = false;
    await(rig.notifier->refreshHealthReport());
    ASSERT_NE(rig.notifier->report(), nullptr);
    // The check's own read failing never leaves it loading for ever.
    rig.gatherFails = true;
    await(rig.notifier->checkBreaches());
    EXPECT_NE(std::get_if<PasswordHealthFailed>(&rig.notifier->state()), nullptr);
}

TEST(PasswordHealthNotifier, ABreachCheckAsksEachPasswordOnceAndSaysWhatItCouldNotCheck) {
    HealthRig rig;
    rig.items = QList<VaultItem>{login("a", "Shared-Pass-1"), login("b", "Shared-Pass-1"),
                                 login("c", "Shared-Pass-1"), login("d", "Other-Pass-22"),
                                 login("e", "Third-Pass-333")};
    rig.breached = {"Shared-Pass-1"};
    rig.unreachable = {"Third-Pass-333"};
    rig.make();
    rig.waitForReport();
    rig.kinds.clear();

    await(rig.notifier->checkBreaches());
    EXPECT_EQ(rig.kinds, (QList<QString>{"loading", "report"}));
    ASSERT_EQ(rig.asked.size(), 1);
    EXPECT_EQ(rig.asked[0], (QList<QString>{"Shared-Pass-1", "Other-Pass-22", "Third-Pass-333"}));
    const PasswordHealthReport& r = *rig.notifier->report();
    EXPECT_TRUE(r.breachesChecked);
    EXPECT_EQ(r.pwnedCount(), 3); // all three logins of the shared password
    EXPECT_EQ(r.breachUnchecked, 1);
    EXPECT_FALSE(r.entries[4].pwned);

    // A refresh drops the breach results.
    await(rig.notifier->refreshHealthReport());
    EXPECT_FALSE(rig.notifier->report()->breachesChecked);
    EXPECT_EQ(rig.notifier->report()->pwnedCount(), 0);

    // A check while no vault is open gives back the report it started from.
    await(rig.notifier->checkBreaches());
    rig.items.reset();
    const int asked = static_cast<int>(rig.asked.size());
    await(rig.notifier->checkBreaches());
    EXPECT_EQ(rig.asked.size(), asked);
    EXPECT_TRUE(rig.notifier->report()->breachesChecked);
    EXPECT_EQ(rig.notifier->report()->totalLogins, 5);
}

TEST(PasswordHealthNotifier, AVaultChangeRebuildsInPlaceKeepingResultsOfPasswordsAlreadyChecked) {
    HealthRig rig;
    rig.items = QList<VaultItem>{login("a", "Breached-Pw-1"), login("b", "Clean-Pass-22")};
    rig.breached = {"Breached-Pw-1"};
    rig.make();
    rig.waitForReport();
    await(rig.notifier->checkBreaches());
    rig.kinds.clear();

    rig.items->push_back(login("c", "Newly-Added-3"));
    VaultItem trashed = login("t", "Breached-Pw-1");
    trashed.deletedDate = rig.clock->now();
    rig.items->push_back(trashed);
    rig.notifier->vaultChanged();
    spinUntil([&] { return rig.kinds.size() == 1; });
    EXPECT_EQ(rig.kinds, QList<QString>{"report"}); // no loading state in between
    const PasswordHealthReport& r = *rig.notifier->report();
    EXPECT_EQ(r.totalLogins, 3); // the trashed login is not analysed
    EXPECT_TRUE(r.breachesChecked);
    EXPECT_TRUE(r.entries[0].pwned);
    EXPECT_EQ(r.breachUnchecked, 1); // the new password was never looked up
    EXPECT_EQ(rig.asked.size(), 1);

    // Changes during a build lead to one more build once it ends, not one per change.
    const int before = rig.gathers;
    rig.notifier->vaultChanged();
    rig.notifier->vaultChanged();
    rig.notifier->vaultChanged();
    spinUntil([&] { return rig.gathers == before + 2; });
    QTest::qWait(20);
    EXPECT_EQ(rig.gathers, before + 2);
}

TEST(PasswordHealthNotifier, AClosedVaultDropsTheReportAndWhatAnEarlierBuildWouldPublish) {
    HealthRig rig;
    rig.items = QList<VaultItem>{login("a", "weak")};
    rig.make();
    rig.waitForReport();
    Started refresh(rig.notifier->refreshHealthReport());
    rig.notifier->vaultClosed();
    refresh.result();
    ASSERT_NE(rig.notifier->report(), nullptr);
    EXPECT_EQ(rig.notifier->report()->totalLogins, 0);
    EXPECT_TRUE(rig.notifier->report()->entries.isEmpty());
}

TEST(PasswordHealthNotifier, ALockWhileTheAnalysisRunsLeavesNothingBehind) {
    HealthRig rig;
    // Made at run time, so that isDetached() tells when no other copy of it is left.
    const QString password = QStringLiteral("Vault-Pass-%1").arg(7);
    auto key = std::make_shared<const SecureBytes>(SecureBytes::fromString("attachment key bytes"));
    const std::weak_ptr<const SecureBytes> keyLeft = key;
    VaultItem item = login("a", password);
    item.attachments = {ItemAttachment{.id = "att", .fileName = "a.txt", .keyBytes = std::move(key)}};
    rig.items = QList<VaultItem>{std::move(item)};
    rig.make();
    rig.waitForReport();

    test::HeldPool pool;
    Started refresh(rig.notifier->refreshHealthReport());
    spinUntil([&] { return rig.gathers == 2; }); // read: its analysis now waits for a worker
    rig.notifier->vaultChanged();                // a change meanwhile asks for one more build
    rig.items.reset();                           // the vault's own copy goes with the lock
    rig.notifier->vaultClosed();
    ASSERT_NE(rig.notifier->report(), nullptr);
    EXPECT_EQ(rig.notifier->report()->totalLogins, 0);

    pool.release();
    refresh.result();
    EXPECT_TRUE(keyLeft.expired());
    // The worker lets go of its copy of the password as its job ends, just after the result.
    spinUntil([&] { return password.isDetached(); }, 5000);
    QTest::qWait(20);
    EXPECT_EQ(rig.gathers, 2); // no build after the lock
    ASSERT_NE(rig.notifier->report(), nullptr);
    EXPECT_EQ(rig.notifier->report()->totalLogins, 0);
    EXPECT_TRUE(rig.notifier->report()->entries.isEmpty());
}

namespace {

// The provider over a real standalone vault file, as the app wires it.
class HealthInTheApp : public PrivateAppDirs {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<StandaloneVaultController> vault;

    void SetUp() override {
        PrivateAppDirs::SetUp();
        store->values.insert("vault_mode", "standalone");
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        overrides.push_back(ProviderOverride::withValue(
            DbCryptoProvider, std::make_shared<DbCrypto>(crypto::secureRandomKey(32))));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        installRandomKeys(*container->read(StandaloneKeyStoreProvider));
        vault = container->read(StandaloneVaultControllerProvider);
        await(vault->loadStandaloneVault());
        await(vault->saveStandaloneItem(loginItem("", "one", "weakpw")));
        await(vault->saveStandaloneItem(loginItem("", "two", "Str0ng-Passw0rd!")));
    }
    PasswordHealthNotifier& health() { return *container->read(passwordHealthProvider); }
    int totalLogins() {
        const auto* r = health().report();
        return r ? r->totalLogins : -1;
    }
};

} // namespace

TEST_F(HealthInTheApp, TheReportFollowsTheVaultsItemsAndGoesWithItsLock) {
    spinUntil([&] { return totalLogins() == 2; });
    EXPECT_EQ(health().report()->weakCount(), 1);

    await(vault->saveStandaloneItem(loginItem("", "three", "weakpw")));
    spinUntil([&] { return totalLogins() == 3; });
    EXPECT_EQ(health().report()->reusedCount(), 2);

    // Typing a search changes what the list shows, not the items: no rebuild.
    const PasswordHealthReport* shown = health().report();
    await(vault->setStandaloneSearch("one"));
    QTest::qWait(30);
    EXPECT_EQ(health().report(), shown);

    vault->lockStandaloneVault();
    ASSERT_NE(health().report(), nullptr);
    EXPECT_EQ(health().report()->totalLogins, 0); // at once: the report held the passwords
}
