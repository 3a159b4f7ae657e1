/*
 * Drives the introduction and the mode chooser as a user would, by mouse, keyboard and
 * accessibility interface, and compares what ends up in the store. The screens write their choice
 * first and then report it, the introduction through the window's completion callback and the
 * chooser through a renewed vault mode provider. Writes are asynchronous, so the tests wait for
 * that report or for the stored value before they compare. The last test turns to the login
 * screen's fields and the icons in them.
 */
#include "shell/entry/login_screen.h"
#include "shell/entry/onboarding_pager.h"
#include "shell/entry/onboarding_screen.h"
#include "shell/entry/vault_mode_chooser_screen.h"

#include "entry_fixture.h"

#include "session/vault_mode.h"
#include "tests/kit/keyboard_walks.h"

#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

struct Intro : ::testing::Test {
    AppLanguage language;
    SessionWorld world;
    // Takes the container and clock from world, so world must be declared before it and is
    // destroyed after it.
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
    // Clicks 1 to 3 lead to pages 1 to 3. The label is read before each click, so "Next" is proved
    // for pages 0, 1 and 2, and the text after the loop belongs to page 3.
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(next->text(), "Next");
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(screen->currentPage(), page);
        EXPECT_EQ(dots->current(), page);
    }
    EXPECT_EQ(next->text(), "Get started");
    // The dots change width over time: the current one grows to about 24 while the others rest at
    // 8. Waiting for the last dot to pass 23.9 lets the movement come to its end before dot 0 is
    // measured.
    spinUntil([&] { return dots->dotWidth(3) > 23.9; });
    EXPECT_DOUBLE_EQ(dots->dotWidth(0), 8.0);
    // Reaching the last page is not enough; the flag is written only by the click that follows.
    EXPECT_FALSE(world.store->values.contains("onboarding_done"));

    QTest::mouseClick(next, Qt::LeftButton);
    spinUntil([&] { return w.onboardingCompletions == 1; });
    EXPECT_EQ(world.store->values.value("onboarding_done"), "true");
    // The screen does not leave by itself. It stays on its last page until whoever got the
    // callback replaces it.
    EXPECT_EQ(screen->currentPage(), 3);
}

TEST_F(Intro, SkipStoresTheFlagFromTheFirstPageAndArrowKeysPage) {
    auto* screen = w.show<OnboardingScreen>(OnboardingRoute{});
    // The pager handles the arrow keys, so it is given the focus first.
    screen->pager()->setFocus();
    QTest::keyClick(screen->pager(), Qt::Key_Right);
    QTest::keyClick(screen->pager(), Qt::Key_Right);
    QTest::keyClick(screen->pager(), Qt::Key_Right);
    QTest::keyClick(screen->pager(), Qt::Key_Right); // stays on the last page
    EXPECT_EQ(screen->currentPage(), 3);
    EXPECT_EQ(screen->findChild<QPushButton*>("onboardingNext")->text(), "Get started");
    QTest::keyClick(screen->pager(), Qt::Key_Left);
    EXPECT_EQ(screen->currentPage(), 2);

    // Pressed on page 2, one short of the last, so the flag does not depend on having seen every
    // page.
    QTest::mouseClick(screen->findChild<QPushButton*>("onboardingSkip"), Qt::LeftButton);
    spinUntil([&] { return w.onboardingCompletions == 1; });
    EXPECT_EQ(world.store->values.value("onboarding_done"), "true");
}

TEST_F(Intro, AFailedWriteLeavesTheFlagUnsetButStillAsksTheRouterToLookAgain) {
    world.store->failWrites = true;
    auto* screen = w.show<OnboardingScreen>(OnboardingRoute{});
    QTest::mouseClick(screen->findChild<QPushButton*>("onboardingSkip"), Qt::LeftButton);
    // The callback comes even though nothing was stored; otherwise the user would be stuck on this
    // screen. Whoever receives it must read the flag again and not assume it is set.
    spinUntil([&] { return w.onboardingCompletions == 1; });
    EXPECT_FALSE(await(world.storage->readOnboardingDone()));
}

TEST_F(Intro, TheOnboardingFlagCountsOnlyWhenExactlyTrue) {
    // Each value misses "true" by one thing: the case, another spelling of yes, or a trailing
    // blank. None is trimmed or converted.
    for (const char* stored : {"TRUE", "1", "yes", "true "}) {
        world.store->values.insert("onboarding_done", stored);
        EXPECT_FALSE(await(world.storage->readOnboardingDone())) << stored;
    }
}

TEST_F(Intro, TheChooserStoresOnlyTheFirstOfTwoQuickChoices) {
    auto mode = world.c().read(vaultModeProvider);
    // Nothing has been chosen yet, which is no value rather than an empty mode.
    EXPECT_EQ(await(mode->value()), std::nullopt);
    auto* chooser = w.show<VaultModeChooserScreen>(VaultModeChooserRoute{});
    auto* server = chooser->findChild<VaultModeOptionCard*>("chooseServerMode");
    auto* local = chooser->findChild<VaultModeOptionCard*>("chooseStandaloneMode");
    EXPECT_EQ(server->title(), "Connect to server");
    EXPECT_EQ(local->title(), "Local vault");
    QTest::mouseClick(local, Qt::LeftButton);
    QTest::mouseClick(server, Qt::LeftButton);
    // The first click disables both cards at once, before the write is done, so the second click
    // finds no enabled card.
    EXPECT_FALSE(server->isEnabled());
    EXPECT_FALSE(local->isEnabled());
    // A stored choice makes the container hand out a new object. Holding on to mode keeps the old
    // one alive, so the new one cannot have the same address and the comparison is reliable.
    spinUntil([&] { return world.c().read(vaultModeProvider) != mode; });
    EXPECT_EQ(await(world.c().read(vaultModeProvider)->value()), "standalone");
    // One write shows that the second click was dropped, not merely overwritten in the end.
    EXPECT_EQ(world.store->writes, 1);
}

TEST_F(Intro, TheChooserAnswersTheKeyboardToo) {
    auto* chooser = w.show<VaultModeChooserScreen>(VaultModeChooserRoute{});
    auto* server = chooser->findChild<VaultModeOptionCard*>("chooseServerMode");
    server->setFocus();
    // Space is sent to the focused card itself, with no mouse involved, and must store the mode
    // just as a click does.
    QTest::keyClick(server, Qt::Key_Space);
    spinUntil([&] { return world.store->values.contains("vault_mode"); });
    EXPECT_EQ(world.store->values.value("vault_mode"), "server");
}

TEST_F(Intro, TheChooserCardsReadAsButtonsAndAPressChooses) {
    auto* chooser = w.show<VaultModeChooserScreen>(VaultModeChooserRoute{});
    EXPECT_EQ(strayStops(chooser), QString());
    for (const char* name : {"chooseServerMode", "chooseStandaloneMode"}) {
        auto* card = chooser->findChild<VaultModeOptionCard*>(name);
        ASSERT_NE(card, nullptr);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(card);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::PushButton) << name;
        // A screen reader announces the title the card shows, so the two must not drift apart.
        EXPECT_EQ(iface->text(QAccessible::Name), card->title()) << name;
    }
    QAccessibleInterface* server =
        QAccessible::queryAccessibleInterface(chooser->findChild<VaultModeOptionCard*>("chooseServerMode"));
    ASSERT_NE(server->actionInterface(), nullptr);
    ASSERT_TRUE(server->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Presses the card the way assistive software does, without mouse or key events.
    server->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    spinUntil([&] { return world.store->values.contains("vault_mode"); });
    EXPECT_EQ(world.store->values.value("vault_mode"), "server");
}

TEST_F(Intro, AFieldsLeadingIconIsNoButtonToStopAtOrRead) {
    auto* login = w.show<LoginScreen>(LoginRoute{});
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(strayStops(login), QString());
    int icons = 0;
    for (QLineEdit* field : login->findChildren<QLineEdit*>()) {
        // Qt puts a tool button inside a line edit for each action added to it. Only direct
        // children are taken, so that buttons deeper down are not mixed in.
        for (QToolButton* button : field->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            const QAction* action = button->defaultAction();
            // Other actions, such as one that reveals a password, are real buttons and are left
            // out here.
            if (action == nullptr || action->objectName() != QLatin1String("leadingIcon")) {
                continue;
            }
            ++icons;
            SCOPED_TRACE(field->objectName().toStdString());
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
            ASSERT_NE(iface, nullptr);
            EXPECT_NE(iface->role(), QAccessible::PushButton);
            EXPECT_NE(iface->role(), QAccessible::Button);
            EXPECT_TRUE(iface->text(QAccessible::Name).isEmpty());
            // Marked invisible to assistive software only; the icon is still painted for the eye.
            EXPECT_TRUE(iface->state().invisible);
        }
    }
    // Keeps the loop from passing without having checked anything, for example if the icons'
    // object name changed.
    EXPECT_GE(icons, 2); // e-mail and password
}

} // namespace
} // namespace kelvory::test
