#include "platform/crypto/thread_state.h"

#include <cstddef>
#include <cstring>

namespace kelvory::crypto {

namespace {
constexpr std::size_t kWipedStackBytes = 128 * 1024;
} // namespace

// Not inlined, so its frame lies below the caller's, where the returned calls' frames were.
[[gnu::noinline]] void wipeStackBelow() noexcept {
    unsigned char area[kWipedStackBytes];
    explicit_bzero(area, sizeof area);
    // The compiler may not drop the stores to an array nobody reads afterwards.
    asm volatile("" : : "r"(area) : "memory");
}

void resetThreadCryptoState() noexcept {
    detail::resetThreadCipherContexts();
    detail::resetThreadHmacContext();
    wipeStackBelow();
}

int threadCryptoContextCount() noexcept {
    return detail::threadCipherContextCount() + detail::threadHmacContextCount();
}

} // namespace kelvory::crypto
