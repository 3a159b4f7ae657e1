/*
 * Checks on a manual clock that one idle minute locks an open standalone vault. An ActivityTracker
 * is created before the vault is loaded, and the tests then only move the clock and read the
 * controller's state, without calling a lock themselves.
 */
#include "session/auth/activity_tracker.h"
#include "session/auth/lock_notifier.h"
#include "session/plaintext_holders.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/listed_holder.h"

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {
class StandaloneIdle : public PrivateAppDirs {};
} // namespace

TEST_F(StandaloneIdle, TheIdleCheckLocksTheOpenStandaloneVaultAndReturnsToTheFirstRoute) {
    SessionWorld world;
    world.store->values = {{"vault_mode", "standalone"}, {"auto_lock_minutes", "1"}};
    ActivityTracker tracker(world.c());
    int pops = 0;
    // Joins the shared list of plaintext holders before the vault opens, so the lock reaches it
    // and its callback counts how often it was told to let go.
    ListedHolder pages(*world.c().read(plaintextHoldersProvider),
                       {"pages", HeldVault::either, LetGoTurn::screens}, [&] { ++pops; });
    auto lock = world.c().read(LockStateProvider);
    int lockChanges = 0;
    QObject::connect(lock.get(), &LockNotifier::changed, [&] { ++lockChanges; });

    auto controller = world.c().read(StandaloneVaultControllerProvider);
    installRandomKeys(*world.c().read(StandaloneKeyStoreProvider));
    await(controller->loadStandaloneVault());
    ASSERT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(controller->state()));

    // One millisecond short of the minute the vault is still open; the next one makes 60'000 and
    // locks it.
    world.clock->advance(59'999);
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(controller->state()));
    world.clock->advance(1);
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller->state()));
    EXPECT_EQ(pops, 1);
    EXPECT_EQ(lockChanges, 0); // the server lock is never touched in standalone mode
}

TEST_F(StandaloneIdle, AnUnlockOfTheStandaloneVaultCountsAsActivity) {
    SessionWorld world;
    world.store->values = {{"vault_mode", "standalone"}, {"auto_lock_minutes", "1"}};
    ActivityTracker tracker(world.c());
    auto controller = world.c().read(StandaloneVaultControllerProvider);
    installRandomKeys(*world.c().read(StandaloneKeyStoreProvider));
    // The window sat idle for ten minutes before the vault was opened.
    world.clock->advance(10 * 60'000);
    await(controller->loadStandaloneVault());
    ASSERT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(controller->state()));
    // By now 659'999 ms have passed since the start, so the vault is open only because loading it
    // restarted the idle count.
    world.clock->advance(59'999);
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(controller->state()));
    // This makes 75'000 ms since the unlock, a full minute and 15 seconds more.
    world.clock->advance(15'001);
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(controller->state()));
}
