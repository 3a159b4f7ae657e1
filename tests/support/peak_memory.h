#pragma once

#include <QtGlobal>

namespace kelvory::test {

// The most memory a stretch of a test took above what it held when the stretch began, every
// thread counted. Under AddressSanitizer the sanitizer's own allocator hooks count the live
// heap as each block comes and goes: the resident size would count the freed blocks the
// sanitizer holds back in its quarantine, and its shadow pages. Elsewhere it is the resident
// high-water mark (reset through /proc/self/clear_refs) above where it stood at the start.
// One stretch at a time.
class PeakMemory {
public:
    PeakMemory();
    ~PeakMemory();
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;

    // The peak so far above the start; -1 when there is no way to measure it here.
    qint64 growthBytes() const;
    // How it is measured, for a failure's message.
    static const char* method();

private:
    qint64 m_startKiB = 0;
};

} // namespace kelvory::test
