#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace kelvory::test {

// Keeps every thread of the global pool busy until released, so work started meanwhile waits
// in the pool's queue: a job that has begun but cannot end yet.
class HeldPool {
public:
    HeldPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([started = m_started, release = m_release] {
                started->release();
                release->acquire();
            });
        }
        m_started->acquire(m_threads);
    }
    ~HeldPool() { release(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    void release() {
        m_release->release(m_threads);
        m_threads = 0;
    }

private:
    int m_threads;
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_release = std::make_shared<QSemaphore>();
};

} // namespace kelvory::test
