// After a lock the worker threads that decrypted the vault end, with the caches of freed blocks
// each of them kept, but never by waiting on work that is still running.
#include "platform/memory_release.h"

#include "tests/support/await.h"
#include "tests/support/thread_end_marks.h"

#include <QTimer>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

TEST(LockedVaultMemory, TheThreadsThatWorkedEndOnceThePoolIsIdleAndThePoolWorksOn) {
    const int threads = std::min(4, QThreadPool::globalInstance()->maxThreadCount());
    g_markedThreadsEnded = 0;
    workOnThreads(threads);
    auto garbage = std::make_shared<int>(1);
    const std::weak_ptr<int> held = garbage;
    releaseLockedVaultMemory(std::move(garbage));
    spinUntil([&] { return held.expired() && g_markedThreadsEnded.load() == threads; }, 10000);
    EXPECT_EQ(QtConcurrent::run([] { return 7; }).result(), 7);
}

TEST(LockedVaultMemory, WorkUnderWayIsNotWaitedForAndItsThreadEndsAfterIt) {
    g_markedThreadsEnded = 0;
    QSemaphore started;
    QSemaphore go;
    QFuture<void> running = QtConcurrent::run([&] {
        markThisThread();
        started.release();
        go.acquire();
    });
    started.acquire();
    releaseLockedVaultMemory(nullptr);
    // The event loop keeps turning while the job runs: the release never blocks on it.
    bool turned = false;
    QTimer::singleShot(300, [&] { turned = true; });
    spinUntil([&] { return turned; }, 5000);
    EXPECT_FALSE(running.isFinished());
    EXPECT_EQ(g_markedThreadsEnded.load(), 0);
    go.release();
    running.waitForFinished();
    spinUntil([&] { return g_markedThreadsEnded.load() == 1; }, 10000);
}

} // namespace
} // namespace kelvory::test
