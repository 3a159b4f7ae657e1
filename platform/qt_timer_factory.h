#pragma once

#include "platform/timer.h"

namespace kelvory {

// QTimer-backed timers; they fire on the thread that created them.
class QtTimerFactory final : public TimerFactory {
public:
    using TimerFactory::createTimer;
    std::unique_ptr<Timer> createTimer() override;
};

} // namespace kelvory
