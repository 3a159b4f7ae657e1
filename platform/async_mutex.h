#pragma once

#include "platform/timer.h"

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace kelvory {

// A mutex for coroutines on one thread: `auto held = co_await mutex.lock();` suspends until
// every earlier holder has released it, in the order they asked. Releasing hands the mutex
// straight to the next waiter and resumes it. `co_await mutex.lockWithin(timers, ms)` waits
// at most that long and gives no guard when the time ran out (its place in the line goes).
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

private:
    // One coroutine in line; it lives in the waiting coroutine's frame.
    struct Waiter {
        std::coroutine_handle<> handle;
        Timer* timer = nullptr; // the end of a timed wait
    };

public:
    struct LockAwaiter {
        AsyncMutex* mutex;
        Waiter waiter{};
        bool await_ready() noexcept { return mutex->takeIfFree(); }
        void await_suspend(std::coroutine_handle<> h) {
            waiter.handle = h;
            mutex->m_waiters.push_back(&waiter);
        }
        Guard await_resume() noexcept { return Guard(mutex); }
    };

    struct TimedLockAwaiter {
        // Shared by the awaiter's copies: the line holds its waiter, the timer its callback.
        struct Wait {
            Waiter waiter;
            std::unique_ptr<Timer> timer;
            bool timedOut = false;
        };
        AsyncMutex* mutex;
        TimerFactory* timers;
        std::int64_t waitMs;
        std::shared_ptr<Wait> wait = std::make_shared<Wait>();

        bool await_ready() noexcept { return mutex->takeIfFree(); }
        void await_suspend(std::coroutine_handle<> h) {
            Wait* w = wait.get();
            w->waiter.handle = h;
            mutex->m_waiters.push_back(&w->waiter);
            AsyncMutex* m = mutex;
            w->timer = timers->createTimer([m, w] {
                // Out of the line at once, so the mutex is never handed to a waiter that left;
                // resumed from the event loop, never from inside the timer's own callback (the
                // coroutine goes on to destroy the timer).
                auto& line = m->m_waiters;
                line.erase(std::remove(line.begin(), line.end(), &w->waiter), line.end());
                w->timedOut = true;
                resumeSoon(w->waiter.handle);
            });
            w->waiter.timer = w->timer.get();
            w->timer->start(waitMs);
        }
        std::optional<Guard> await_resume() {
            if (wait->timedOut) {
                return std::nullopt;
            }
            if (wait->timer) {
                wait->timer->stop();
            }
            return std::optional<Guard>(std::in_place, mutex);
        }
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    // Waiters left in line are never resumed (their owner is gone); the timed ones' timers
    // stop, so none of them reaches back into this mutex.
    ~AsyncMutex() {
        for (Waiter* w : m_waiters) {
            if (w->timer) {
                w->timer->stop();
            }
        }
    }

    LockAwaiter lock() { return LockAwaiter{this}; }
    TimedLockAwaiter lockWithin(TimerFactory& timers, std::int64_t waitMs) {
        return TimedLockAwaiter{this, &timers, waitMs};
    }
    bool isLocked() const { return m_locked; }

private:
    bool takeIfFree() noexcept {
        if (m_locked) {
            return false;
        }
        m_locked = true;
        return true;
    }
    // Resumes the coroutine at the next turn of the event loop.
    static void resumeSoon(std::coroutine_handle<> h);

    void unlock() {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        Waiter* next = m_waiters.front();
        m_waiters.pop_front();
        next->handle.resume(); // stays locked: ownership passes to the waiter
    }

    bool m_locked = false;
    std::deque<Waiter*> m_waiters;
};

} // namespace kelvory
