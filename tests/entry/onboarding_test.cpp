#include "shell/entry/onboarding_pager.h"
#include "shell/entry/onboarding_screen.h"
#include "shell/entry/vault_mode_chooser_screen.h"

#include "entry_fixture.h"

#include "session/vault_mode.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

struct Intro : ::testing::Test {
    AppLanguage language;
    SessionWorld world;
    EntryWindow w{world.c(), *world.clock};
    void SetUp() override { language.set("en"); }
};

TEST_F(Intro, NextPagesThroughFourPagesAndGetStartedStoresTheFlag) {
    auto* screen = w.show<OnboardingScreen>(OnboardingRoute{});
    ASSERT_NE(screen, nullptr);
    auto* next = screen->findChild<QPushButton*>("onboardingNext");
    auto* dots = screen->findChild<OnboardingDots*>();
    EXPECT_EQ(screen->currentPage(), 0);
    EXPECT_TRUE(screen->findChild<BrandLogo*>()) << "the first page shows the logo";
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(next->text(), "Next");
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(screen->currentPage(), page);
        EXPECT_EQ(dots->current(), page);
    }
    EXPECT_EQ(next->text(), "Get started");
    spinUntil([&] { return dots->dotWidth(3) > 23.9; });
    EXPECT_DOUBLE_EQ(dots->dotWidth(0), 8.0);
    EXPECT_FALSE(world.store->values.contains("onboarding_done"));

    QTest::mouseClick(next, Qt::LeftButton);
    spinUntil([&] { return w.onboardingCompletions == 1; });
    EXPECT_EQ(world.store->values.value("onboarding_done"), "true");
    EXPECT_EQ(screen->currentPage(), 3);
}

TEST_F(Intro, SkipStoresTheFlagFromTheFirstPageAndArrowKeysPage) {
    auto* screen = w.show<OnboardingScreen>(OnboardingRoute{});
    screen->pager()->setFocus();
    QTest::keyClick(screen->pager(), Qt::Key_Right);
    QTest::keyClick(screen->pager(), Qt::Key_Right);
    QTest::keyClick(screen->pager(), Qt::Key_Right);
    QTest::keyClick(screen->pager(), Qt::Key_Right); // stays on the last page
    EXPECT_EQ(screen->currentPage(), 3);
    EXPECT_EQ(screen->findChild<QPushButton*>("onboardingNext")->text(), "Get started");
    QTest::keyClick(screen->pager(), Qt::Key_Left);
    EXPECT_EQ(screen->currentPage(), 2);

    QTest::mouseClick(screen->findChild<QPushButton*>("onboardingSkip"), Qt::LeftButton);
    spinUntil([&] { return w.onboardingCompletions == 1; });
    EXPECT_EQ(world.store->values.value("onboarding_done"), "true");
}

TEST_F(Intro, AFailedWriteLeavesTheFlagUnsetButStillAsksTheRouterToLookAgain) {
    world.store->failWrites = true;
    auto* screen = w.show<OnboardingScreen>(OnboardingRoute{});
    QTest::mouseClick(screen->findChild<QPushButton*>("onboardingSkip"), Qt::LeftButton);
    spinUntil([&] { return w.onboardingCompletions == 1; });
    EXPECT_FALSE(await(world.storage->readOnboardingDone()));
}

TEST_F(Intro, TheOnboardingFlagCountsOnlyWhenExactlyTrue) {
    for (const char* stored : {"TRUE", "1", "yes", "true "}) {
        world.store->values.insert("onboarding_done", stored);
        EXPECT_FALSE(await(world.storage->readOnboardingDone())) << stored;
    }
}

TEST_F(Intro, TheChooserStoresOnlyTheFirstOfTwoQuickChoices) {
    auto mode = world.c().read(vaultModeProvider);
    EXPECT_EQ(await(mode->value()), std::nullopt);
    auto* chooser = w.show<VaultModeChooserScreen>(VaultModeChooserRoute{});
    auto* server = chooser->findChild<VaultModeOptionCard*>("chooseServerMode");
    auto* local = chooser->findChild<VaultModeOptionCard*>("chooseStandaloneMode");
    EXPECT_EQ(server->title(), "Connect to server");
    EXPECT_EQ(local->title(), "Local vault");
    QTest::mouseClick(local, Qt::LeftButton);
    QTest::mouseClick(server, Qt::LeftButton);
    EXPECT_FALSE(server->isEnabled());
    EXPECT_FALSE(local->isEnabled());
    spinUntil([&] { return world.c().read(vaultModeProvider) != mode; });
    EXPECT_EQ(await(world.c().read(vaultModeProvider)->value()), "standalone");
    EXPECT_EQ(world.store->writes, 1);
}

TEST_F(Intro, TheChooserAnswersTheKeyboardToo) {
    auto* chooser = w.show<VaultModeChooserScreen>(VaultModeChooserRoute{});
    auto* server = chooser->findChild<VaultModeOptionCard*>("chooseServerMode");
    server->setFocus();
    QTest::keyClick(server, Qt::Key_Space);
    spinUntil([&] { return world.store->values.contains("vault_mode"); });
    EXPECT_EQ(world.store->values.value("vault_mode"), "server");
}

} // namespace
} // namespace kelvory::test
