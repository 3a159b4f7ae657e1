/*
 * Creates a timer through the factory's virtual createTimer and installs its callback before
 * returning it.
 */
#include "platform/timer.h"

namespace kelvory {

std::unique_ptr<Timer> TimerFactory::createTimer(std::function<void()> callback) {
    auto t = createTimer();
    t->setCallback(std::move(callback));
    return t;
}

} // namespace kelvory
