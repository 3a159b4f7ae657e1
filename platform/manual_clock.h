#pragma once

#include "platform/clock.h"
#include "platform/timer.h"

#include <cstdint>
#include <map>
#include <memory>

namespace kelvory {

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
