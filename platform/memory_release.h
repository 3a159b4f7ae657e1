#pragma once

namespace kelvory {

// Hands the memory that the allocator keeps after large frees (a locked vault's items,
// texts and lists) back to the system, on a worker thread. Without it the process keeps its
// peak size after a lock, though nothing uses that memory any more.
void releaseFreedMemorySoon();

} // namespace kelvory
