/*
 * Wraps QTimer as a Timer whose timeouts call fire(), delivered by the creating thread's event
 * loop.
 */
#include "platform/qt_timer_factory.h"

#include <QTimer>

namespace kelvory {

namespace {
class QtTimer final : public Timer {
public:
    QtTimer() {
        // Capturing this is enough: m_timer is a member, so the connection ends with the object.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fire(); });
    }
    void start(std::int64_t intervalMs, bool repeating) override {
        // Set on each start, so one timer can switch between repeating and single use.
        m_timer.setSingleShot(!repeating);
        m_timer.start(static_cast<int>(intervalMs));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};
} // namespace

std::unique_ptr<Timer> QtTimerFactory::createTimer() {
    return std::make_unique<QtTimer>();
}

} // namespace kelvory
