/*
 * Simulates time: starting a timer files it in the clock's ordered map under due time and a
 * sequence number, and advance() takes entries out in that order, moves the elapsed time to each
 * and fires it. Timer and clock can be destroyed in either order, but a timer must not be started
 * after its clock is gone.
 */
#include "platform/manual_clock.h"

#include <algorithm>

namespace kelvory {

class ManualClock::ManualTimer final : public Timer {
public:
    explicit ManualTimer(ManualClock* clock) : m_clock(clock) {}
    ~ManualTimer() override { stop(); }

    void start(std::int64_t intervalMs, bool repeating) override {
        stop();
        m_repeating = repeating;
        // A repeating timer of 0 ms would fire forever within one advance().
        m_interval = std::max<std::int64_t>(intervalMs, repeating ? 1 : 0);
        schedule();
    }
    void stop() override {
        // m_slot is a valid iterator only while m_active is true.
        if (m_active && m_clock) {
            m_clock->m_due.erase(m_slot);
        }
        m_active = false;
    }
    bool isActive() const override { return m_active; }

    void schedule() {
        m_slot = m_clock->m_due.emplace(
            std::make_pair(m_clock->m_elapsedMs + m_interval, m_clock->m_sequence++), this);
        m_active = true;
    }
    // Called by the clock after it removed this timer's slot.
    void trigger() {
        m_active = false;
        // Rescheduling comes before fire() so that the callback can still stop or restart the
        // timer. With a 10 ms interval, advance(25) from zero fires at 10 and 20 and leaves 30
        // pending.
        if (m_repeating) {
            schedule();
        }
        fire();
    }
    void detach() {
        m_clock = nullptr;
        m_active = false;
    }

private:
    ManualClock* m_clock;
    std::int64_t m_interval = 0;
    bool m_repeating = false;
    bool m_active = false;
    std::multimap<std::pair<std::int64_t, std::uint64_t>, ManualTimer*>::iterator m_slot;
};

ManualClock::ManualClock(DateTime start) : m_start(start) {}

ManualClock::~ManualClock() {
    for (auto& [due, timer] : m_due) {
        timer->detach();
    }
}

DateTime ManualClock::now() const {
    return m_start.addMicros(m_elapsedMs * 1000);
}

std::unique_ptr<Timer> ManualClock::createTimer() {
    return std::make_unique<ManualTimer>(this);
}

void ManualClock::advance(std::int64_t ms) {
    const std::int64_t target = m_elapsedMs + ms;
    // The first entry is looked up afresh each pass because callbacks may add or remove timers.
    while (!m_due.empty() && m_due.begin()->first.first <= target) {
        auto it = m_due.begin();
        ManualTimer* timer = it->second;
        m_elapsedMs = it->first.first;
        m_due.erase(it);
        timer->trigger();
    }
    m_elapsedMs = target;
}

int ManualClock::activeTimers() const {
    return static_cast<int>(m_due.size());
}

} // namespace kelvory
