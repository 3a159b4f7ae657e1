#include "platform/crypto/thread_state.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>

namespace kelvory::crypto {

namespace {
// OpenSSL's exit handler frees the state of every thread that used it, also of a pool thread
// that is still ending, which then frees its own state again (a double free in one exit of
// many). Asked before anything else initialises the library; the process's end frees it all.
[[maybe_unused]] const bool g_noCleanupAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

constexpr std::size_t kWipedStackBytes = 128 * 1024;

#if defined(__x86_64__)
// The vector registers keep the last blocks a copy or a cipher moved through them (a 24-byte
// text is two 16-byte loads), and whatever runs next on the thread may spill them to its stack
// (a lazy symbol binding, a variadic call, a signal frame). All of them are scratch registers
// across a call, so nothing the caller holds is lost. glibc's copies use ymm16-31 where
// AVX-512 is there.
[[gnu::noinline, gnu::target("avx512f")]] void clearAvx512Registers() noexcept {
    asm volatile("vzeroall\n\t"
                 "vpxord %%zmm16, %%zmm16, %%zmm16\n\t"
                 "vpxord %%zmm17, %%zmm17, %%zmm17\n\t"
                 "vpxord %%zmm18, %%zmm18, %%zmm18\n\t"
                 "vpxord %%zmm19, %%zmm19, %%zmm19\n\t"
                 "vpxord %%zmm20, %%zmm20, %%zmm20\n\t"
                 "vpxord %%zmm21, %%zmm21, %%zmm21\n\t"
                 "vpxord %%zmm22, %%zmm22, %%zmm22\n\t"
                 "vpxord %%zmm23, %%zmm23, %%zmm23\n\t"
                 "vpxord %%zmm24, %%zmm24, %%zmm24\n\t"
                 "vpxord %%zmm25, %%zmm25, %%zmm25\n\t"
                 "vpxord %%zmm26, %%zmm26, %%zmm26\n\t"
                 "vpxord %%zmm27, %%zmm27, %%zmm27\n\t"
                 "vpxord %%zmm28, %%zmm28, %%zmm28\n\t"
                 "vpxord %%zmm29, %%zmm29, %%zmm29\n\t"
                 "vpxord %%zmm30, %%zmm30, %%zmm30\n\t"
                 "vpxord %%zmm31, %%zmm31, %%zmm31" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18",
                       "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
                       "xmm28", "xmm29", "xmm30", "xmm31");
}

[[gnu::noinline, gnu::target("avx")]] void clearAvxRegisters() noexcept {
    asm volatile("vzeroall" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

[[gnu::noinline]] void clearSseRegisters() noexcept {
    asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
                 "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                 "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
                 "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                 "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
                 "pxor %%xmm15, %%xmm15" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

void clearVectorRegisters() noexcept {
    if (__builtin_cpu_supports("avx512f")) {
        clearAvx512Registers();
    } else if (__builtin_cpu_supports("avx")) {
        clearAvxRegisters();
    } else {
        clearSseRegisters();
    }
}
#else
void clearVectorRegisters() noexcept {}
#endif

} // namespace

// Not inlined, so its frame lies below the caller's, where the returned calls' frames were.
// The registers go first: the wipe's own calls (the first one binds its symbol lazily, which
// saves every register below the area) must find nothing in them to spill.
[[gnu::noinline]] void wipeStackBelow() noexcept {
    clearVectorRegisters();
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
