#include "core/clipboard_service.h"

#include "platform/manual_clock.h"
#include "tests/support/await.h"
#include "tests/support/fake_clipboard.h"

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;
using test::FakeClipboard;

namespace {
class ClipboardServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClipboardService service{clipboard, clock};
};
} // namespace

TEST_F(ClipboardServiceTest, ACopiedSecretIsMarkedSensitiveAndClearedAfterThirtySeconds) {
    await(service.copyWithAutoClear(QStringLiteral("abc")));
    EXPECT_EQ(clipboard->current, "abc");
    EXPECT_TRUE(clipboard->sensitive);
    clock->advance(29999);
    EXPECT_EQ(clipboard->current, "abc");
    clock->advance(1);
    EXPECT_EQ(clipboard->current, "");
    EXPECT_EQ(service.pendingClears(), 0);
}

TEST_F(ClipboardServiceTest, EachCopyClearsOnlyItsOwnTextOnItsOwnSchedule) {
    await(service.copyWithAutoClear(QStringLiteral("abc")));
    clock->advance(10000);
    await(service.copyWithAutoClear(QStringLiteral("xyz")));
    clock->advance(20000); // 30 s after the first copy
    EXPECT_EQ(clipboard->current, "xyz");
    clock->advance(10000); // 30 s after the second
    EXPECT_EQ(clipboard->current, "");

    await(service.copyWithAutoClear(QStringLiteral("abc")));
    clipboard->setText(QStringLiteral("copied elsewhere"), false);
    clock->advance(30000);
    EXPECT_EQ(clipboard->current, "copied elsewhere");
}

TEST_F(ClipboardServiceTest, ClearingNowTakesBackAWaitingCopyButNeverSomethingCopiedElsewhere) {
    await(service.copyWithAutoClear(QStringLiteral("abc")));
    await(service.copyWithAutoClear(QStringLiteral("xyz")));
    service.clearCopiesNow();
    EXPECT_EQ(clipboard->current, "");
    EXPECT_EQ(service.pendingClears(), 0);

    await(service.copyWithAutoClear(QStringLiteral("abc")));
    clipboard->setText(QStringLiteral("copied elsewhere"), false);
    service.clearCopiesNow();
    EXPECT_EQ(clipboard->current, "copied elsewhere");
    clock->advance(30000);
    EXPECT_EQ(clipboard->current, "copied elsewhere");

    service.clearCopiesNow(); // nothing waits: the clipboard is not touched
    EXPECT_EQ(clipboard->current, "copied elsewhere");
}
