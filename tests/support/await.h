#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>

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
