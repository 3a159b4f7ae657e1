#pragma once

#include <QtGlobal>

#include <memory>

namespace kelvory {

// Hands the memory that the allocator keeps after large frees (a locked vault's items,
// texts and lists) back to the system, on a worker thread. Without it the process keeps its
// peak size after a lock, though nothing uses that memory any more.
void releaseFreedMemorySoon();

// The same, after `garbage` (the last reference to something large) has been dropped on the
// worker: freeing a large vault's records would stall the thread that lets go of them.
void releaseFreedMemorySoon(std::shared_ptr<const void> garbage);

// The same after a lock, called on the thread that shows the app: once `garbage` is dropped and
// the memory handed back, the worker pool's threads end as soon as the pool is idle. Each of them
// keeps a cache of freed blocks and its arena's top, which no trim reaches: a few megabytes over
// the threads that decrypted a large vault, held through the lock and under the next unlock's
// peak. The pool starts threads again as the next unlock needs them, as it does after they
// have been idle for a while.
void releaseLockedVaultMemory(std::shared_ptr<const void> garbage);

// The same on the calling thread, at once: before a large buffer is made, so that it takes the
// memory the allocator keeps instead of adding to it.
void releaseFreedMemoryNow();

// Drops a reference on a worker: when it is the last one, what it held is freed there instead
// of on the calling thread. No trim follows (it would hold the allocator's arenas for long).
void releaseOnWorker(std::shared_ptr<const void> garbage);

// Sets the allocator's thresholds once, so that memory freed after a large vault goes back to
// the system. glibc otherwise raises them as large blocks come and go: a worker thread's arena
// then keeps tens of megabytes of freed space at its top, which no trim reaches (malloc_trim
// trims the tops of the main arena only). Called before the first large load.
void keepFreedMemoryReturnable();

// Maps the pages of a buffer just reserved, on a worker, without touching its content: a
// large download then fills memory that is already there instead of taking each page's first
// write on the UI thread. Harmless when the buffer goes meanwhile (nothing is written).
void mapReservedMemorySoon(const char* data, qsizetype size);

// Asks for huge pages behind a large block just allocated and not yet written: its first
// writes then take one fault per 2 MiB instead of one per 4 KiB page, which costs a large
// vault's lists tens of milliseconds where page faults are dear (virtual machines). Where the
// system gives huge pages only on request; harmless elsewhere.
void preferHugePages(const void* data, std::size_t bytes);

} // namespace kelvory
