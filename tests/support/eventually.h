#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>

namespace kelvory::test {

// Runs the event loop until the condition holds, for work that goes through worker threads
// (file access, key derivation, the SQLite worker, the network), deferred deletes included;
// false after timeoutMs.
template <typename F> bool eventually(F condition, int timeoutMs = 20000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(2);
    }
    return true;
}

} // namespace kelvory::test
