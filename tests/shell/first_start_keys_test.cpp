// A new user's first start driven by the keyboard alone, as the smoke test drives the program:
// the screens are made while the router is still outside the main window, so where the focus
// starts on each is what a user's first keys meet.
#include "tests/shell/shell_fixture.h"
#include "tests/shell/started_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

using namespace kelvory;
using test::waitFor;

namespace {

std::string focusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus == nullptr ? "(none)" : focus->objectName().toStdString();
}

// A key as the keyboard gives it: to whatever has the focus.
void press(Qt::Key key) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key);
    QTest::qWait(350); // the introduction's page slides in
}

TEST(FirstStartKeys, theIntroductionTheChooserAndTheLocalVaultsFormAnswerTheKeysInTheirOrder) {
    test::StartedApp app({});
    app.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window));
    ASSERT_TRUE(waitFor([&] { return app.screen() == HomeScreen::onboarding; }));
    // The introduction's main button has the focus: Space goes through its four pages.
    EXPECT_EQ(focusName(), "onboardingNext");
    for (int page = 0; page < 4; ++page) {
        press(Qt::Key_Space);
    }
    ASSERT_TRUE(waitFor([&] { return app.screen() == HomeScreen::vaultModeChooser; }));
    // No card is chosen by a key meant for the screen before: the first Tab reaches the first card.
    EXPECT_FALSE(app.store->values.contains("vault_mode"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), "chooseServerMode");
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), "chooseStandaloneMode");
    press(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] {
        return QApplication::focusWidget() != nullptr &&
               app.window.findChild<QWidget*>("standaloneCreatePassword") != nullptr;
    }));
    EXPECT_EQ(app.store->values.value("vault_mode"), "standalone");
    // Neither field takes the focus on opening; Tab goes to the first, then the second.
    EXPECT_NE(focusName(), "standaloneCreatePassword");
    EXPECT_NE(focusName(), "standaloneCreateConfirmation");
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), "standaloneCreatePassword");
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), "standaloneCreateConfirmation");
}

} // namespace
