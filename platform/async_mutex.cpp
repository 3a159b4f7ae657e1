#include "platform/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kelvory {

void AsyncMutex::resumeSoon(std::coroutine_handle<> h) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        h.resume();
        return;
    }
    QMetaObject::invokeMethod(
        app, [h] { h.resume(); }, Qt::QueuedConnection);
}

} // namespace kelvory
