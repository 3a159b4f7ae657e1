/*
 * Tests the list of plaintext holders that are told to let go when a vault locks. The first tests
 * call PlaintextHolders directly through Owners, whose holders write their names to a shared log,
 * so the log shows who was called and in what order. The last test goes through the real locks of
 * the server and the standalone vault and checks that letting go comes before the locked state is
 * announced.
 */
#include "session/plaintext_holders.h"

#include "core/crypto.h"
#include "platform/app_error.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_events.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/listed_holder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Holders that write their name to one log when they let go.
struct Owners {
    // Declared first and so destroyed last: the holders in owners go while their list still
    // exists.
    PlaintextHolders holders;
    QStringList log;
    // Held by pointer, so a holder keeps its address when the vector grows; add hands that address
    // out and the tests look holders up by it.
    std::vector<std::unique_ptr<ListedHolder>> owners;

    // The callbacks keep this, so an Owners must not be moved or copied once something was added.
    // The last callback tells whether the holder has let go by looking for its name in log. The
    // returned pointer stays owned by owners.
    QObject* add(const QString& name, HeldVault vault, LetGoTurn turn = LetGoTurn::data,
                 std::function<void()> also = {}) {
        owners.push_back(std::make_unique<ListedHolder>(
            holders, PlaintextHolder::Listing{name, vault, turn},
            [this, name, also] {
                // Logged before also runs, so a holder whose also throws is in the log all the
                // same.
                log << name;
                if (also) {
                    also();
                }
            },
            [this, name] { return log.contains(name); }));
        return owners.back().get();
    }
};

} // namespace

TEST(PlaintextHolders, EachLockLetsGoItsOwnVaultsHoldersDataFirstInTheOrderTheyCame) {
    Owners o;
    o.add("pages", HeldVault::either, LetGoTurn::screens);
    o.add("repository", HeldVault::server);
    o.add("icons", HeldVault::either);
    o.add("standalone report", HeldVault::standalone);
    o.add("server report", HeldVault::server);

    o.holders.letGo(HeldVault::server);
    // "pages" was added first but has the screens turn, so it follows the three data holders. A
    // holder listed under either answers to both locks, which is why "icons" and "pages" appear
    // again below.
    EXPECT_EQ(o.log, (QStringList{"repository", "icons", "server report", "pages"}));
    EXPECT_EQ(o.holders.stillHolding(), QStringList{"standalone report"});
    // Clearing the log also makes the holders count as still holding, since that answer is read
    // from the log.
    o.log.clear();
    o.holders.letGo(HeldVault::standalone);
    EXPECT_EQ(o.log, (QStringList{"icons", "standalone report", "pages"}));
}

TEST(PlaintextHolders, AHolderThatWentIsNeitherListedNorCalled) {
    Owners o;
    QObject* gone = o.add("gone", HeldVault::either);
    QObject* closedByPages = o.add("dialog", HeldVault::either, LetGoTurn::screens);
    // This callback runs inside letGo and takes an entry out of the list while the list is being
    // worked through. The dialog was added earlier, but its screens turn comes after the data turn
    // of the pages.
    o.add("pages", HeldVault::either, LetGoTurn::data, [&] {
        // Letting go of the pages destroys a dialog whose own turn has not come yet.
        std::erase_if(o.owners, [&](const auto& owner) { return owner.get() == closedByPages; });
    });
    std::erase_if(o.owners, [&](const auto& owner) { return owner.get() == gone; });
    EXPECT_EQ(o.holders.names(), (QStringList{"dialog", "pages"}));

    o.holders.letGo(HeldVault::server);
    EXPECT_EQ(o.log, QStringList{"pages"});
    EXPECT_EQ(o.holders.names(), QStringList{"pages"});
}

// The holder's destructor runs after its list is gone and must not touch it. There is nothing to
// compare: the test passes if reset() returns normally.
TEST(PlaintextHolders, AHolderMayOutliveTheList) {
    std::unique_ptr<ListedHolder> owner;
    {
        PlaintextHolders holders;
        owner = std::make_unique<ListedHolder>(holders, PlaintextHolder::Listing{"late"}, [] {});
    }
    owner.reset(); // the container takes the list down before the holders built after it
}

TEST(PlaintextHolders, AFailingLetGoLeavesTheOthersToLetGo) {
    Owners o;
    o.add("throws", HeldVault::either, LetGoTurn::data, [] { throw AppError("boom"); });
    o.add("after", HeldVault::either);
    // The AppError must not leave letGo, or "after" would never be called and the exception would
    // fail the test.
    o.holders.letGo(HeldVault::standalone);
    EXPECT_EQ(o.log, (QStringList{"throws", "after"}));
}

namespace {
// Adds nothing to PrivateAppDirs; it only gives the test a suite name of its own.
class LocksLetGo : public PrivateAppDirs {};
} // namespace

// Whoever reacts to a lock (the home switching to the lock screen, the pages' models) must find
// every copy already gone.
TEST_F(LocksLetGo, BothLocksLetGoBeforeTheyPublishTheLockedState) {
    SessionWorld world;
    auto holders = world.c().read(plaintextHoldersProvider);
    auto lock = world.c().read(LockStateProvider);
    auto controller = world.c().read(StandaloneVaultControllerProvider);
    QStringList seen;
    // Records how both locks look at the moment of letting go. The vault that is being locked must
    // still read "open" here.
    ListedHolder probe(*holders, {"probe"}, [&] {
        seen << QStringLiteral("let go, server %1, standalone %2")
                    .arg(lock->isLocked() ? "published" : "open")
                    .arg(controller->loadedStandaloneState() ? "open" : "published");
    });
    QObject::connect(world.c().read(SessionEventsProvider).get(), &SessionEvents::locked,
                     [&] { seen << "server locked"; });
    QObject::connect(controller.get(), &StandaloneVaultController::changed, [&] {
        // The signal is not tied to the locked state, so the state is looked at before anything is
        // recorded.
        if (std::holds_alternative<StandaloneVaultLocked>(controller->state())) {
            seen << "standalone locked";
        }
    });

    installRandomKeys(*world.c().read(StandaloneKeyStoreProvider));
    await(controller->loadStandaloneVault());
    ASSERT_TRUE(controller->loadedStandaloneState());
    controller->lockStandaloneVault();
    // The server vault has not been opened yet, hence "server published". What counts is
    // "standalone open", followed by the announcement.
    EXPECT_EQ(seen, (QStringList{"let go, server published, standalone open", "standalone locked"}));

    // The server vault opened as a sign-in leaves it.
    seen.clear();
    // The key is set before the unlock is reported. The assertion below makes sure the vault is
    // really open, since otherwise "server open" could not be seen.
    world.c().read(CryptoProvider)->setMasterKey(SecureBytes(32));
    lock->onSessionUnlocked(lock->lockGeneration());
    ASSERT_FALSE(lock->isLocked());
    lock->lockVault();
    EXPECT_EQ(seen, (QStringList{"let go, server open, standalone published", "server locked"}));
    EXPECT_TRUE(lock->isLocked());
}
