#pragma once

#include "platform/date_time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kelvory {

// Time as the app sees it. Services take a Clock and a TimerFactory so that tests of the
// 30 s clipboard clear, the 15 s idle check or a 500 ms debounce run instantly.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;             // local time
    virtual std::int64_t monotonicMs() const = 0; // for elapsed-time checks only
};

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

// The real clock and QTimer-backed timers (they fire on the thread that created them).
class SystemClock final : public Clock {
public:
    DateTime now() const override;
    std::int64_t monotonicMs() const override;
};

class QtTimerFactory final : public TimerFactory {
public:
    using TimerFactory::createTimer;
    std::unique_ptr<Timer> createTimer() override;
};

// A clock that moves only when told: advance() fires every timer that falls due, in order of
// their due times, moving now() to each due time before firing.
class ManualClock final : public Clock, public TimerFactory {
public:
    explicit ManualClock(DateTime start = DateTime::utcFromFields(2026, 1, 1).toLocal());
    ~ManualClock() override;

    DateTime now() const override;
    std::int64_t monotonicMs() const override { return m_elapsedMs; }
    using TimerFactory::createTimer;
    std::unique_ptr<Timer> createTimer() override;

    void advance(std::int64_t ms);
    int activeTimers() const;

private:
    class ManualTimer;
    friend class ManualTimer;
    DateTime m_start;
    std::int64_t m_elapsedMs = 0;
    std::uint64_t m_sequence = 0;
    // due time and creation order -> timer
    std::multimap<std::pair<std::int64_t, std::uint64_t>, ManualTimer*> m_due;
};

} // namespace kelvory
