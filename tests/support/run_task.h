#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>

namespace kelvory::test {

// Runs a task to its end in a nested event loop and gives its result or rethrows its
// failure. QCoro::waitFor alone never returns from a task that throws.
template <typename T> T runTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    std::optional<T> result;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

} // namespace kelvory::test
