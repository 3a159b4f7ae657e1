#pragma once

#include "platform/timer.h"

#include <functional>
#include <memory>

namespace kelvory {

// The "copied" confirmation a copy button shows for a while: set() starts the wait (again,
// when it runs already), and when it ends the owner is called to clear its flag. Owned by
// the notifier whose flag it drives, so a gone notifier never hears from it.
class CopiedMark {
public:
    static constexpr int kShownMs = 2000;

    CopiedMark(TimerFactory& timers, std::function<void()> onExpired)
        : m_timer(timers.createTimer(std::move(onExpired))) {}

    void set() { m_timer->start(kShownMs); }
    void cancel() { m_timer->stop(); }

private:
    std::unique_ptr<Timer> m_timer;
};

} // namespace kelvory
