#pragma once

#include <QSemaphore>
#include <QtConcurrent>

#include <atomic>
#include <vector>

namespace kelvory::test {

// Counts the pool threads that ended after they were marked: each thread's mark is made on its
// first use there and goes when the thread ends.
inline std::atomic<int> g_markedThreadsEnded{0};

struct ThreadEndMark {
    ~ThreadEndMark() { g_markedThreadsEnded.fetch_add(1); }
};
inline thread_local ThreadEndMark t_mark;

inline void markThisThread() {
    (void)&t_mark;
}

// Work on `count` of the global pool's threads at once, each marked.
inline void workOnThreads(int count) {
    QSemaphore started;
    QSemaphore go;
    std::vector<QFuture<void>> jobs;
    for (int i = 0; i < count; ++i) {
        jobs.push_back(QtConcurrent::run([&] {
            markThisThread();
            started.release();
            go.acquire();
        }));
    }
    started.acquire(count);
    go.release(count);
    for (auto& job : jobs) {
        job.waitForFinished();
    }
}

} // namespace kelvory::test
