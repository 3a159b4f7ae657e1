#pragma once

#include "platform/clock.h"
#include "platform/manual_clock.h"
#include "platform/provider_container.h"
#include "platform/qt_timer_factory.h"
#include "platform/timer.h"

namespace kelvory {

// The app's clock and timers; tests override both with one ManualClock.
inline const Provider<Clock> clockProvider{
    "clockProvider", [](ProviderContainer&) { return std::make_shared<SystemClock>(); }};
inline const Provider<TimerFactory> timerFactoryProvider{
    "timerFactoryProvider", [](ProviderContainer&) { return std::make_shared<QtTimerFactory>(); }};

// Both overrides for a ManualClock.
inline std::vector<ProviderOverride> manualClockOverrides(const std::shared_ptr<ManualClock>& clock) {
    return {ProviderOverride::withValue<Clock>(clockProvider, clock),
            ProviderOverride::withValue<TimerFactory>(timerFactoryProvider, clock)};
}

} // namespace kelvory
