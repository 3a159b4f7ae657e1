/*
 * Lets blocking test code run a coroutine: runTask() starts a drive() coroutine, which awaits the
 * task, stores its outcome in runTask()'s locals and quits the local event loop.
 */
#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvory::test {

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, QEventLoop& loop, bool& done, std::optional<T>& value,
                    std::exception_ptr& failure) {
    // Catching everything here lets a throwing task still reach quit(); the exception is carried
    // out through `failure` and rethrown by runTask().
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<> drive(QCoro::Task<> task, QEventLoop& loop, bool& done, std::exception_ptr& failure) {
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs the event loop until the task ends; gives its value or rethrows its exception.
// (QCoro::waitFor never returns when the task throws.)
template <typename T> T runTask(QCoro::Task<T>&& task) {
    QEventLoop loop;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr failure;
    detail::drive<T>(std::move(task), loop, done, value, failure);
    // A task that never suspended is finished by now, and its quit() came before the loop ran and
    // had no effect; exec() would then wait forever.
    if (!done) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Moved out, so T may be a move-only type.
    return std::move(*value);
}

inline void runTask(QCoro::Task<>&& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    detail::drive(std::move(task), loop, done, failure);
    if (!done) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kelvory::test
