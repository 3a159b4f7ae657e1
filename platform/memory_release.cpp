#include "platform/memory_release.h"

#include <QtConcurrent>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvory {

void releaseFreedMemorySoon() {
#if defined(__GLIBC__)
    (void)QtConcurrent::run([] { malloc_trim(0); });
#endif
}

} // namespace kelvory
