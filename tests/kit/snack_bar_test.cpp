/*
 * Tests the message bar at the bottom of a widget: how long it stays, how one message replaces
 * another, its error colour, its action and its place. Time is a ManualClock that moves only when
 * a test advances it, so each end can be checked to the millisecond without waiting.
 */
#include "kit/snack_bar_host.h"
#include "kit_test_support.h"
#include "platform/manual_clock.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace kelvory {
namespace {

class SnackBarTest : public ::testing::Test {
protected:
    SnackBarTest() {
        content.resize(800, 600);
        content.show();
    }

    // The order of these members matters: the host is built from the clock and the content, so
    // both must come before it.
    ManualClock clock;
    QWidget content;
    SnackBarHost* host = new SnackBarHost(&content, clock);
};

TEST_F(SnackBarTest, EachKindOfMessageStaysItsTime) {
    // The expected times are written out as numbers, so a changed constant fails here instead of
    // passing unseen.
    const std::pair<std::int64_t, std::int64_t> durations[] = {
        {kSnackBarMs, 4000}, {kSnackBarCopiedMs, 2000}, {kSnackBarSaveErrorMs, 10000}};
    for (const auto& [duration, expected] : durations) {
        SCOPED_TRACE(expected);
        host->showMessage(QStringLiteral("Saved"), duration);
        EXPECT_TRUE(host->isVisible());
        // One millisecond short of the end the text must still be there; the next step takes it to
        // the end exactly.
        clock.advance(expected - 1);
        EXPECT_EQ(host->text(), QStringLiteral("Saved"));
        clock.advance(1);
        EXPECT_FALSE(host->isShowing());
        EXPECT_EQ(host->text(), QString());
    }
    host->showMessage(QStringLiteral("Default"));
    clock.advance(3999);
    EXPECT_TRUE(host->isShowing());
    clock.advance(1);
    EXPECT_FALSE(host->isShowing());
}

TEST_F(SnackBarTest, ANewMessageReplacesTheOldOneWithItsOwnTime) {
    host->showMessage(QStringLiteral("Export failed: disk full"), kSnackBarMs);
    clock.advance(3000);
    host->showMessage(QStringLiteral("Copied to clipboard"), kSnackBarCopiedMs);
    EXPECT_EQ(host->text(), QStringLiteral("Copied to clipboard"));
    // The first message would have ended at 4000 and this is 4500. The second began at 3000 with
    // 2000 of its own, so it ends at 5000.
    clock.advance(1500); // past the first message's end
    EXPECT_EQ(host->text(), QStringLiteral("Copied to clipboard"));
    clock.advance(500);
    EXPECT_FALSE(host->isShowing());
    // The replaced message's timer must be gone as well, not just the one that ran out.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(SnackBarTest, AnErrorTakesTheErrorColourOnlyUntilTheNextPlainMessage) {
    test::applyTheme(Brightness::light);
    host->showMessage(QStringLiteral("Saved"));
    // Four pixels in from the left at half height, a spot meant to show the bar's fill and not its
    // text.
    const QColor plain = host->grab().toImage().pixelColor(4, host->height() / 2);
    host->showError(QStringLiteral("Invalid email or password"));
    EXPECT_TRUE(host->isError());
    EXPECT_EQ(host->text(), QStringLiteral("Invalid email or password"));
    EXPECT_EQ(host->grab().toImage().pixelColor(4, host->height() / 2), currentScheme().error);
    clock.advance(kSnackBarMs);
    EXPECT_FALSE(host->isShowing()) << "4 s, as every message";
    host->showMessage(QStringLiteral("Saved"));
    EXPECT_FALSE(host->isError());
    // The colour has to return too, not only the flag.
    EXPECT_EQ(host->grab().toImage().pixelColor(4, host->height() / 2), plain);
}

TEST_F(SnackBarTest, ShowsTextPlainlyAtTheBottomAndRunsItsAction) {
    int undone = 0;
    host->showMessage(QStringLiteral("<b>Item</b> & co moved"), kSnackBarMs,
                      SnackBarAction{QStringLiteral("Undo & back"), [&] { ++undone; }});
    auto* text = host->findChild<QLabel*>(QStringLiteral("snackBarText"));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("<b>Item</b> & co moved"));
    EXPECT_EQ(host->actionLabel(), QStringLiteral("Undo & back"));
    EXPECT_LE(host->geometry().bottom(), content.height() - 16);
    EXPECT_GE(host->geometry().top(), content.height() / 2);
    // Centred on the content, compared by the middle of both rectangles.
    EXPECT_EQ(host->geometry().center().x(), content.rect().center().x());

    // A click runs the action once and closes the bar without waiting for its time.
    QTest::mouseClick(host->findChild<QPushButton*>(QStringLiteral("snackBarAction")), Qt::LeftButton);
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(host->isShowing());

    // A message without an action hides the button; the bar follows a resized window.
    host->showMessage(QStringLiteral("Done"));
    EXPECT_EQ(host->actionLabel(), QString());
    // Half the size in both directions: the bar has to move and shrink to stay 16 pixels inside,
    // so its right edge may reach 384 and its bottom 284.
    content.resize(400, 300);
    test::settle();
    EXPECT_LE(host->geometry().right(), 400 - 16);
    EXPECT_LE(host->geometry().bottom(), 300 - 16);
    EXPECT_EQ(SnackBarHost::of(&content), host);
}

} // namespace
} // namespace kelvory
