#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kelvory {

// A timer the app can replace in tests: services take a TimerFactory so that a 30 s
// clipboard clear or a 500 ms debounce runs instantly under a ManualClock.
class Timer {
public:
    virtual ~Timer() = default;
    // Starts or restarts the timer; a repeating timer fires every intervalMs until stopped.
    virtual void start(std::int64_t intervalMs, bool repeating = false) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

protected:
    void fire() {
        if (m_callback) {
            m_callback();
        }
    }

private:
    std::function<void()> m_callback;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> createTimer() = 0;
    // Convenience: a timer with its callback set.
    std::unique_ptr<Timer> createTimer(std::function<void()> callback);
};

} // namespace kelvory
