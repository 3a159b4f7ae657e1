#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/run_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace kelvory;
using namespace std::chrono_literals;

namespace {
QCoro::Task<int> answerLater(int value, bool fail) {
    co_await QCoro::sleepFor(20ms);
    if (fail) {
        throw AppError(QStringLiteral("server_unreachable"), QStringLiteral("no route"));
    }
    co_return value;
}

QCoro::Task<> finishLater(int* finished) {
    co_await QCoro::sleepFor(20ms);
    ++*finished;
}

void spinUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Long enough for every step still on the way to finish.
void spinFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

struct Outcome {
    std::optional<int> value;
    std::optional<Failure> failure;
    int calls = 0;
};
} // namespace

TEST(RunFor, TheResultOrTheFailureReachesALiveContextOnce) {
    QObject screen;
    Outcome ok, failed;
    runFor(
        &screen, answerLater(7, false),
        [&](int v) {
            ok.value = v;
            ++ok.calls;
        },
        [&](const Failure& f) {
            ok.failure = f;
            ++ok.calls;
        });
    runFor(
        &screen, answerLater(7, true),
        [&](int v) {
            failed.value = v;
            ++failed.calls;
        },
        [&](const Failure& f) {
            failed.failure = f;
            ++failed.calls;
        });
    spinUntil([&] { return ok.calls && failed.calls; });
    EXPECT_EQ(ok.value, 7);
    EXPECT_FALSE(ok.failure);
    EXPECT_EQ(failed.failure, (Failure{"server_unreachable", "no route"}));
    EXPECT_FALSE(failed.value);
    EXPECT_EQ(ok.calls + failed.calls, 2);
}

TEST(RunFor, NothingIsCalledOnceTheContextIsGoneButTheTaskStillFinishes) {
    auto screen = std::make_unique<QObject>();
    int calls = 0;
    int finished = 0;
    runFor(
        screen.get(), answerLater(1, false), [&](int) { ++calls; }, [&](const Failure&) { ++calls; });
    runFor(
        screen.get(), answerLater(1, true), [&](int) { ++calls; }, [&](const Failure&) { ++calls; });
    runFor(
        screen.get(), finishLater(&finished), [&] { ++calls; }, [&](const Failure&) { ++calls; });
    screen.reset();
    spinUntil([&] { return finished == 1; });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(calls, 0);
}

namespace {
struct StepLog {
    std::vector<int> reached;
    std::optional<int> done;
    std::optional<Failure> failure;
    int finished = 0;
};

// Three steps; the second one fails when asked to. What runs after each step is recorded.
QCoro::Task<int> threeSteps(Steps step, StepLog* log, bool failSecond) {
    const int first = co_await step(answerLater(1, false));
    log->reached.push_back(first);
    const int second = co_await step(answerLater(2, failSecond));
    log->reached.push_back(second);
    co_await step(finishLater(&log->finished));
    log->reached.push_back(3);
    co_return first + second;
}

void runThreeSteps(QObject* screen, StepLog& log, bool failSecond) {
    runFor(
        screen, threeSteps(Steps(screen), &log, failSecond), [&log](int v) { log.done = v; },
        [&log](const Failure& f) { log.failure = f; });
}
} // namespace

TEST(RunFor, StepsRunInTurnAndTheirResultOrFirstFailureReachesALiveContext) {
    QObject screen;
    StepLog ok, failed;
    runThreeSteps(&screen, ok, false);
    runThreeSteps(&screen, failed, true);
    spinUntil([&] { return ok.done && failed.failure; });
    EXPECT_EQ(ok.reached, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ok.done, 3);
    EXPECT_FALSE(ok.failure);
    EXPECT_EQ(failed.reached, (std::vector<int>{1}));
    EXPECT_EQ(failed.failure, (Failure{"server_unreachable", "no route"}));
    EXPECT_FALSE(failed.done);
}

TEST(RunFor, StepsStopAtTheStepThatFindsTheContextGone) {
    // Gone during the second step: the first step's follow-up ran, nothing after the second did,
    // whether the second step succeeded or failed.
    for (const bool failSecond : {false, true}) {
        auto screen = std::make_unique<QObject>();
        StepLog log;
        runThreeSteps(screen.get(), log, failSecond);
        spinUntil([&] { return !log.reached.empty(); });
        screen.reset();
        spinFor(200);
        EXPECT_EQ(log.reached, (std::vector<int>{1})) << failSecond;
        EXPECT_EQ(log.finished, 0) << failSecond;
        EXPECT_FALSE(log.done || log.failure) << failSecond;
    }
}

TEST(RunFor, AStepsCoroutineStartedUnawaitedEndsQuietlyOnceItsContextIsGone) {
    // Quietly: the end at a gone context is no failure, so nothing reaches the log.
    QStringList lines;
    setLogSink([&](const QString& l) { lines << l; });
    auto screen = std::make_unique<QObject>();
    StepLog log;
    runFor(screen.get(), threeSteps(Steps(screen.get()), &log, false), QStringLiteral("test"));
    screen.reset();
    spinFor(200);
    setLogSink({});
    EXPECT_TRUE(log.reached.empty());
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
}

TEST(RunFor, ABoundCallbackRunsOnlyWhileItsContextLives) {
    auto screen = std::make_unique<QObject>();
    std::vector<QString> seen;
    std::function<void(const QString&)> answer =
        boundTo(screen.get(), [&](const QString& s) { seen.push_back(s); });
    answer(QStringLiteral("before"));
    screen.reset();
    answer(QStringLiteral("after"));
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("before")}));
}

namespace {
// A logic object's work a screen awaits, over the same three steps, tied to the logic object.
struct Calls {
    int done = 0;
    std::vector<Failure> failures;
    int total() const { return done + static_cast<int>(failures.size()); }
};

// A screen's own coroutine that awaits the logic object's work through a step of its own, and
// keeps a busy mark while it runs.
QCoro::Task<int> screenAwaiting(QObject* screen, QObject* owner, StepLog* log, bool* busy, int* after) {
    const Steps step(screen);
    *busy = true;
    const auto idle = atEnd(screen, [busy] { *busy = false; });
    const int value = co_await step(threeSteps(Steps(owner), log, false));
    ++*after;
    co_return value;
}
} // namespace

TEST(RunFor, ACallerWhoseWorkLostItsOwnerHearsOneCancellation) {
    // The logic object goes during its second step, while the screen waits: the screen hears
    // exactly one end, the cancellation, whether it awaits the work directly or through a step of
    // its own, and its busy mark ends with it.
    for (const bool throughScreenStep : {false, true}) {
        QObject screen;
        auto owner = std::make_unique<QObject>();
        StepLog log;
        Calls calls;
        bool busy = false;
        int after = 0;
        const auto onDone = [&](int) { ++calls.done; };
        const auto onError = [&](const Failure& f) { calls.failures.push_back(f); };
        if (throughScreenStep) {
            runFor(&screen, screenAwaiting(&screen, owner.get(), &log, &busy, &after), onDone, onError);
        } else {
            runFor(&screen, threeSteps(Steps(owner.get()), &log, false), onDone, onError);
        }
        spinUntil([&] { return !log.reached.empty(); });
        owner.reset();
        spinUntil([&] { return calls.total() > 0; });
        spinFor(100);
        ASSERT_EQ(calls.total(), 1) << throughScreenStep;
        EXPECT_EQ(calls.done, 0) << throughScreenStep;
        EXPECT_TRUE(isCancellation(calls.failures.front())) << throughScreenStep;
        EXPECT_EQ(log.reached, (std::vector<int>{1})) << throughScreenStep;
        EXPECT_EQ(after, 0) << throughScreenStep;
        EXPECT_FALSE(busy) << throughScreenStep;
    }
}

TEST(RunFor, ACancellationReachesNoCallbackOfAGoneScreenAndNoLog) {
    // Gone too, the screen hears nothing; nobody waiting (the tag form), nothing is logged; and a
    // busy mark of a gone screen is not touched.
    QStringList lines;
    setLogSink([&](const QString& l) { lines << l; });
    auto screen = std::make_unique<QObject>();
    auto owner = std::make_unique<QObject>();
    QObject unwaited;
    StepLog log, logged;
    int calls = 0;
    bool busy = false;
    int after = 0;
    runFor(
        screen.get(), screenAwaiting(screen.get(), owner.get(), &log, &busy, &after), [&](int) { ++calls; },
        [&](const Failure&) { ++calls; });
    runFor(&unwaited, threeSteps(Steps(owner.get()), &logged, false), QStringLiteral("test"));
    spinUntil([&] { return !log.reached.empty() && !logged.reached.empty(); });
    screen.reset();
    owner.reset();
    spinFor(200);
    setLogSink({});
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(busy);
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
}

TEST(RunFor, AtEndRunsOnceAtEveryEndWhileItsObjectLives) {
    // Done, failed and gone: the end's work runs once in the first two, not at all in the third.
    const auto marked = [](QObject* object, int* ends, bool fail) -> QCoro::Task<int> {
        const auto end = atEnd(object, [ends] { ++*ends; });
        co_return co_await answerLater(1, fail);
    };
    QObject live;
    auto gone = std::make_unique<QObject>();
    int doneEnds = 0, failedEnds = 0, goneEnds = 0;
    int finished = 0;
    runFor(
        &live, marked(&live, &doneEnds, false), [&](int) { ++finished; }, [&](const Failure&) {});
    runFor(
        &live, marked(&live, &failedEnds, true), [](int) {}, [&](const Failure&) { ++finished; });
    runFor(gone.get(), marked(gone.get(), &goneEnds, false), QStringLiteral("test"));
    gone.reset();
    spinUntil([&] { return finished == 2; });
    spinFor(50);
    EXPECT_EQ(doneEnds, 1);
    EXPECT_EQ(failedEnds, 1);
    EXPECT_EQ(goneEnds, 0);
}
