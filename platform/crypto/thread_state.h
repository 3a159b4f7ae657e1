#pragma once

namespace kelvory::crypto {

// Frees the calling thread's reused cipher and HMAC contexts; OpenSSL cleanses the expanded
// keys they hold as it frees them. The next operation on the thread sets up fresh ones. Also
// wipes the stack below the caller (see wipeStackBelow). Called at the end of every worker job
// that does cryptography and on the UI thread when the vault locks.
void resetThreadCryptoState() noexcept;

// Overwrites the part of the calling thread's stack that the calls it made have returned
// from. A worker's stack is never freed, so what a finished job's frames held (a decrypted
// block, a parsed field, a key schedule copied into a local) would stay there until a later
// job happened to reach as deep. The depth covers the decryption, parse and SQLite paths.
void wipeStackBelow() noexcept;

// The number of cipher and HMAC contexts the calling thread holds (for tests).
int threadCryptoContextCount() noexcept;

// Resets the thread's contexts when it goes out of scope, also when the job throws.
class ThreadCryptoScope {
public:
    ThreadCryptoScope() = default;
    ~ThreadCryptoScope() { resetThreadCryptoState(); }
    ThreadCryptoScope(const ThreadCryptoScope&) = delete;
    ThreadCryptoScope& operator=(const ThreadCryptoScope&) = delete;
};

namespace detail {
void resetThreadCipherContexts() noexcept;
int threadCipherContextCount() noexcept;
void resetThreadHmacContext() noexcept;
int threadHmacContextCount() noexcept;
} // namespace detail

} // namespace kelvory::crypto
