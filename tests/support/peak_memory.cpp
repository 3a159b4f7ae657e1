#include "tests/support/peak_memory.h"

#include "bench/process_memory.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KELVORY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVORY_TEST_ASAN 1
#endif
#endif

namespace kelvory::test {

#if defined(KELVORY_TEST_ASAN)

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<qint64> g_live{0}; // above the stretch's start; frees of older blocks take it below
std::atomic<qint64> g_peak{0};

void counted(const volatile void*, std::size_t size) {
    if (!g_counting.load(std::memory_order_relaxed)) {
        return;
    }
    const qint64 live =
        g_live.fetch_add(static_cast<qint64>(size), std::memory_order_relaxed) + static_cast<qint64>(size);
    qint64 peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

// Called while the block is still allocated, so its size can be asked for.
void released(const volatile void* block) {
    if (block != nullptr && g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_sub(static_cast<qint64>(__sanitizer_get_allocated_size(block)),
                         std::memory_order_relaxed);
    }
}

bool hooksInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(counted, released) != 0;
    return installed;
}

} // namespace

PeakMemory::PeakMemory() {
    if (hooksInstalled()) {
        g_live = 0;
        g_peak = 0;
        g_counting = true;
    }
}

PeakMemory::~PeakMemory() {
    g_counting = false;
}

qint64 PeakMemory::growthBytes() const {
    return hooksInstalled() ? g_peak.load() : -1;
}

const char* PeakMemory::method() {
    return "the live heap as the sanitizer's allocator hooks count it";
}

#else

// Counted from the peak right after the reset: where the reset does nothing, a growth is still
// measured against the old peak, never taken for one.
PeakMemory::PeakMemory() {
    resetPeakRss();
    m_startKiB = static_cast<qint64>(statusMiB("VmHWM:") * 1024);
}

PeakMemory::~PeakMemory() = default;

qint64 PeakMemory::growthBytes() const {
    const auto peakKiB = static_cast<qint64>(statusMiB("VmHWM:") * 1024);
    return m_startKiB <= 0 || peakKiB <= 0 ? -1 : (peakKiB - m_startKiB) * 1024;
}

const char* PeakMemory::method() {
    return "the resident high-water mark";
}

#endif

} // namespace kelvory::test
