#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kelvory::test {

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error, bool* done) {
    try {
        result->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
inline QCoro::Task<> drive(QCoro::Task<> task, std::exception_ptr* error, bool* done) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
inline void spin(const bool& done, int timeoutMs) {
    // Sleeps in the event loop until something happens (never a busy poll); the timer wakes it
    // regularly to check the deadline.
    QElapsedTimer guard;
    guard.start();
    QTimer tick;
    tick.start(20);
    while (!done) {
        if (guard.elapsed() > timeoutMs) {
            throw std::runtime_error("await: the task did not finish in time");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
} // namespace detail

// Runs the event loop until the condition holds (checked after every turn); throws when it
// does not hold within the time.
inline void spinUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QElapsedTimer guard;
    guard.start();
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (guard.elapsed() > timeoutMs) {
            throw std::runtime_error("spinUntil: the condition did not hold in time");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// A task started now and driven by whoever spins the event loop; done() tells when it ended,
// result() hands back its outcome (rethrowing its exception).
template <typename T = void> class Started {
public:
    explicit Started(QCoro::Task<T>&& task) : m_driver(run(std::move(task))) {}
    // A task left running is driven to its end first: its frame must not go while it waits.
    ~Started() {
        try {
            detail::spin(m_done, 60000);
        } catch (const std::exception&) {
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    bool done() const { return m_done; }
    T result() {
        detail::spin(m_done, 60000);
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*m_value);
        }
    }

private:
    struct Empty {};
    QCoro::Task<> run(QCoro::Task<T> task) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
            } else {
                m_value.emplace(co_await task);
            }
        } catch (...) {
            m_error = std::current_exception();
        }
        m_done = true;
    }
    std::conditional_t<std::is_void_v<T>, std::optional<Empty>, std::optional<T>> m_value;
    std::exception_ptr m_error;
    bool m_done = false;
    QCoro::Task<> m_driver;
};

// Runs the event loop until the task finishes and hands back its result or rethrows its
// exception (QCoro::waitFor swallows exceptions and then never returns).
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 60000) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(std::move(task), &result, &error, &done);
    detail::spin(done, timeoutMs);
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void await(QCoro::Task<>&& task, int timeoutMs = 60000) {
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(std::move(task), &error, &done);
    detail::spin(done, timeoutMs);
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace kelvory::test
