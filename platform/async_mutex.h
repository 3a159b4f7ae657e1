#pragma once

#include <coroutine>
#include <deque>

namespace kelvory {

// A mutex for coroutines on one thread: `auto held = co_await mutex.lock();` suspends until
// every earlier holder has released it, in the order they asked. Releasing hands the mutex
// straight to the next waiter and resumes it.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) : m_mutex(m) {}
        Guard(Guard&& o) noexcept : m_mutex(o.m_mutex) { o.m_mutex = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_mutex) {
                m_mutex->unlock();
            }
        }
        // For a guard kept past its mutex's owner: it then releases nothing.
        void forget() noexcept { m_mutex = nullptr; }

    private:
        AsyncMutex* m_mutex;
    };

    struct LockAwaiter {
        AsyncMutex* mutex;
        bool await_ready() noexcept {
            if (!mutex->m_locked) {
                mutex->m_locked = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) { mutex->m_waiters.push_back(h); }
        Guard await_resume() noexcept { return Guard(mutex); }
    };

    LockAwaiter lock() { return LockAwaiter{this}; }
    bool isLocked() const { return m_locked; }

private:
    void unlock() {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        auto next = m_waiters.front();
        m_waiters.pop_front();
        next.resume(); // stays locked: ownership passes to the waiter
    }

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace kelvory
