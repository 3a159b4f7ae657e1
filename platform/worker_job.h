// `runOnWorker(fn)`: a QtConcurrent job awaited as a task whose exception is carried back and
// rethrown as it was (a bare job would surface as `QUnhandledException`); used by `decodeJsonBody`,
// the key derivations, the database-blob jobs and the re-prompt check.
#pragma once

#include "platform/crypto/thread_state.h"

#include <QFuture>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvory {

namespace detail {
template <typename R> using WorkerValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <typename R> struct WorkerOutcome {
    std::optional<WorkerValue<R>> value;
    std::exception_ptr error;
};

// Built outside any coroutine: g++ 12 mishandles lambda captures inside one.
template <typename R, typename F> QFuture<WorkerOutcome<R>> startWorker(F fn) {
    return QtConcurrent::run([fn = std::move(fn)]() mutable {
        WorkerOutcome<R> out;
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                out.value.emplace();
            } else {
                out.value.emplace(fn());
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        // A job's locals may be plaintext of the vault; the pool's thread keeps its stack.
        crypto::wipeStackBelow();
        return out;
    });
}

template <typename R> QCoro::Task<R> awaitWorker(QFuture<WorkerOutcome<R>> future) {
    WorkerOutcome<R> out = co_await future;
    if (out.error) {
        std::rethrow_exception(out.error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*out.value);
    }
}
} // namespace detail

// Runs fn on the global thread pool (it starts at once) and gives its result to the awaiting
// side. What fn throws is rethrown there as it was, so an AppError stays an AppError; a bare
// QtConcurrent job would turn it into QUnhandledException.
template <typename F, typename R = std::invoke_result_t<F&>> QCoro::Task<R> runOnWorker(F fn) {
    return detail::awaitWorker<R>(detail::startWorker<R>(std::move(fn)));
}

} // namespace kelvory
