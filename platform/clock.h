#pragma once

#include "platform/date_time.h"
// Much of the code takes a clock and its timers together from here.
#include "platform/qt_timer_factory.h"
#include "platform/timer.h"

#include <cstdint>

namespace kelvory {

// Time as the app sees it. Services take a Clock and a TimerFactory so that tests of the
// 30 s clipboard clear, the 15 s idle check or a 500 ms debounce run instantly.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;             // local time
    virtual std::int64_t monotonicMs() const = 0; // for elapsed-time checks only
};

// The real clock.
class SystemClock final : public Clock {
public:
    DateTime now() const override;
    std::int64_t monotonicMs() const override;
};

} // namespace kelvory
