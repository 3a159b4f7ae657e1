/*
 * Checks the manual clock that other tests use in place of real time, and then the Qt timer
 * factory against the real event loop. Timers come from createTimer and run their callback from
 * within advance, in order of their due times. Moving the clock in exact steps shows on which
 * millisecond a timer fires.
 */
#include "platform/manual_clock.h"
#include "platform/qt_timer_factory.h"
#include "platform/timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace kelvory;

TEST(ManualClock, FiresTimersInDueOrderAndMovesNowWithThem) {
    ManualClock clock;
    const DateTime start = clock.now();
    std::vector<std::pair<std::string, std::int64_t>> fired;
    auto slow = clock.createTimer([&] { fired.emplace_back("slow", clock.monotonicMs()); });
    auto fast = clock.createTimer([&] { fired.emplace_back("fast", clock.monotonicMs()); });
    slow->start(30'000);
    fast->start(500);
    // Passes the fast timer's due time and stops one millisecond short of the slow one's.
    clock.advance(29'999);
    ASSERT_EQ(fired.size(), 1u);
    // The callback reads 500, its own due time, and not 29,999, the time the clock is being
    // advanced to.
    EXPECT_EQ(fired[0], (std::pair<std::string, std::int64_t>{"fast", 500}));
    EXPECT_TRUE(slow->isActive());
    clock.advance(1);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].first, "slow");
    EXPECT_FALSE(slow->isActive());
    EXPECT_EQ(clock.now().microsSinceEpoch() - start.microsSinceEpoch(), 30'000'000);
}

TEST(ManualClock, RestartStopAndRepeatBehaveLikeQTimer) {
    ManualClock clock;
    int ticks = 0;
    auto repeating = clock.createTimer([&] { ++ticks; });
    repeating->start(15'000, true);
    // One advance covers several periods: the timer fires at 15,000, 30,000 and 45,000, and the
    // next tick at 60,000 is out of reach.
    clock.advance(46'000);
    EXPECT_EQ(ticks, 3);
    repeating->stop();
    clock.advance(60'000);
    EXPECT_EQ(ticks, 3);

    int debounced = 0;
    auto debounce = clock.createTimer([&] { ++debounced; });
    debounce->start(500);
    clock.advance(400);
    // Restarted at 400, so it is now due at 900: silent at 800, fired at 900.
    debounce->start(500); // restart pushes the deadline out
    clock.advance(400);
    EXPECT_EQ(debounced, 0);
    clock.advance(100);
    EXPECT_EQ(debounced, 1);
}

TEST(ManualClock, ATimerThatStopsAnotherFromItsCallbackPreventsItsFiring) {
    ManualClock clock;
    bool secondFired = false;
    auto second = clock.createTimer([&] { secondFired = true; });
    auto first = clock.createTimer([&] { second->stop(); });
    first->start(10);
    second->start(20);
    // Both due times lie within this one step, so the clock must notice after the first callback
    // that the second timer has been stopped.
    clock.advance(100);
    EXPECT_FALSE(secondFired);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(ManualClock, TimersOutlivingTheClockAreHarmless) {
    std::unique_ptr<Timer> timer;
    {
        ManualClock clock;
        timer = clock.createTimer([] {});
        timer->start(10);
    }
    // The clock is already destroyed here; the timer has to report itself inactive without
    // reaching back into it.
    EXPECT_FALSE(timer->isActive());
    timer.reset();
}

TEST(QtTimerFactory, FiresThroughTheEventLoop) {
    QtTimerFactory factory;
    bool fired = false;
    auto timer = factory.createTimer([&] { fired = true; });
    timer->start(1);
    QElapsedTimer guard;
    guard.start();
    while (!fired && guard.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_TRUE(fired);
    // Started without the repeat argument, so it fires once and is then inactive.
    EXPECT_FALSE(timer->isActive());
}
