// Every block the process frees is overwritten before the allocator takes it back, so that a
// lock leaves no readable vault text in memory that merely lost its last reference (a dropped
// QString, a list of items, a parsed reply). glibc keeps freed blocks as they were apart from
// its own list pointers; its perturb option skips the per-thread cache (tcache) through which
// most small blocks go. The executable's definitions of free and realloc take the place of
// glibc's for every library the process loads (the symbol is looked up in the executable
// first) and hand the wiped block on to glibc's own functions, so glibc still does all the
// bookkeeping. AddressSanitizer brings its own allocator: there the sanitizer fills freed
// blocks itself, asked for through its default options.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KELVORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVORY_ASAN 1
#endif
#endif

#if defined(KELVORY_ASAN)

// Freed blocks of any size are filled with zero bytes as they enter the quarantine (the
// default fills none). ASAN_OPTIONS given at start can still add to or change these.
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=2147483647:free_fill_byte=0";
}

#elif defined(__GLIBC__)

#include <malloc.h>

#include <cerrno>
#include <cstring>

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

// glibc marks a block that it mapped on its own with this bit of the size word just before
// the block: such a block goes back to the kernel when freed, which hands the pages out
// again only zeroed. Overwriting it first would only touch pages never written (a large
// buffer reserved but used in part).
constexpr std::size_t kMappedBit = 0x2;

bool mappedApart(const void* block) {
    return (static_cast<const std::size_t*>(block)[-1] & kMappedBit) != 0;
}

void wipe(void* block) {
    explicit_bzero(block, malloc_usable_size(block));
}

} // namespace

extern "C" {

void free(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (!mappedApart(block)) {
        wipe(block);
    }
    __libc_free(block);
}

// glibc's realloc grows and shrinks a block in place where it can and leaves the bytes a
// shrink gives up, or the old block of a move, unwiped: here a block that must grow moves to
// a new one and the old one is wiped, and a shrink keeps its block unless it gives up most of
// it. Blocks mapped apart keep glibc's way (mremap moves pages, it copies nothing).
void* realloc(void* block, std::size_t size) noexcept {
    if (block == nullptr) {
        return __libc_malloc(size);
    }
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (mappedApart(block)) {
        return __libc_realloc(block, size);
    }
    const std::size_t have = malloc_usable_size(block);
    if (size <= have && size >= have / 2) {
        return block;
    }
    void* moved = __libc_malloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, block, size < have ? size : have);
    free(block);
    return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, bytes);
}

} // extern "C"

#endif
