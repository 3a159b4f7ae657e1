#include "platform/app_error.h"
#include "platform/run_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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
