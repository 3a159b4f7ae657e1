#include "platform/clock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace kelvory {

DateTime SystemClock::now() const {
    return DateTime::fromMillisSinceEpoch(QDateTime::currentMSecsSinceEpoch(), false);
}

std::int64_t SystemClock::monotonicMs() const {
    static QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.elapsed();
}

} // namespace kelvory
