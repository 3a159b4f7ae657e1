#include "platform/memory_release.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <cstdint>
#include <mutex>

// Under AddressSanitizer the allocator is the sanitizer's: glibc's arenas are not in use, and
// trimming them from a worker crashes the process.
#if defined(__SANITIZE_ADDRESS__)
#define KELVORY_GLIBC_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVORY_GLIBC_MALLOC 0
#endif
#endif
#if !defined(KELVORY_GLIBC_MALLOC)
#if defined(__GLIBC__)
#define KELVORY_GLIBC_MALLOC 1
#else
#define KELVORY_GLIBC_MALLOC 0
#endif
#endif
#if KELVORY_GLIBC_MALLOC
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvory {

void releaseFreedMemorySoon() {
    releaseFreedMemorySoon(nullptr);
}

namespace {

QFuture<void> startRelease(std::shared_ptr<const void> garbage) {
    return QtConcurrent::run([garbage = std::move(garbage)]() mutable {
        garbage.reset();
        releaseFreedMemoryNow();
    });
}

} // namespace

void releaseFreedMemorySoon(std::shared_ptr<const void> garbage) {
    (void)startRelease(std::move(garbage));
}

namespace {

// How long the threads may take to become idle after a lock before they are left to expire.
constexpr int kIdleChecks = 40;
constexpr int kIdleCheckMs = 50;

void endWorkerThreadsWhenIdle(int checksLeft) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool) {
        return; // the application is closing down
    }
    // With no time to wait, waitForDone never blocks on work: it ends the threads only when
    // nothing runs or waits, and the pool stays usable.
    if (pool->activeThreadCount() == 0 && pool->waitForDone(0)) {
        // What the ended threads' caches held is free now, in arenas no thread is attached to.
        releaseFreedMemorySoon();
        return;
    }
    if (checksLeft > 0) {
        QTimer::singleShot(kIdleCheckMs, QCoreApplication::instance(),
                           [checksLeft] { endWorkerThreadsWhenIdle(checksLeft - 1); });
    }
}

} // namespace

void releaseLockedVaultMemory(std::shared_ptr<const void> garbage) {
    QFuture<void> released = startRelease(std::move(garbage));
    if (QCoreApplication* app = QCoreApplication::instance()) {
        (void)released.then(app, [] { endWorkerThreadsWhenIdle(kIdleChecks); });
    }
}

void releaseFreedMemoryNow() {
#if KELVORY_GLIBC_MALLOC
    malloc_trim(0);
#endif
}

void releaseOnWorker(std::shared_ptr<const void> garbage) {
    if (!garbage) {
        return;
    }
    (void)QtConcurrent::run([garbage = std::move(garbage)]() mutable { garbage.reset(); });
}

void keepFreedMemoryReturnable() {
#if KELVORY_GLIBC_MALLOC
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks from 1 MiB on (reply texts, large tables) are mapped apart and unmapped when
        // freed; an arena gives back its free top from 128 KiB on. malloc_trim never trims the
        // tops of the worker threads' arenas, and every thread a large load runs on has one:
        // with 2 MiB each kept up to that much after a lock, 25 to 30 MiB at 50,000 items.
        (void)mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
        (void)mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        // No fast bins: their blocks are merged only when the arena is consolidated, and a
        // trim that consolidates a worker's arena merges them into its top, which it then
        // leaves alone. After a lock at 50,000 items one arena or two kept 10 to 17 MiB that
        // way in some runs. Without them every free that reaches the top trims it, and the
        // threads' own caches (tcache) still take the small blocks that come and go.
        (void)mallopt(M_MXFAST, 0);
    });
#endif
}

void preferHugePages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = 2u * 1024 * 1024;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void mapReservedMemorySoon(const char* data, qsizetype size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end =
        (reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(size)) & ~(page - 1);
    if (end <= begin) {
        return;
    }
    // Older kernels refuse the advice (EINVAL): the pages then come as they are written.
    (void)QtConcurrent::run(
        [begin, end] { (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE); });
#else
    (void)data;
    (void)size;
#endif
}

} // namespace kelvory
