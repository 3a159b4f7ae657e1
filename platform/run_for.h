#pragma once

#include "platform/async.h"
#include "platform/failure.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <optional>
#include <type_traits>
#include <utility>

namespace kelvory {

namespace detail {
template <typename T, typename Done, typename Error>
QCoro::Task<> runForContext(QPointer<QObject> context, QCoro::Task<T> task, Done onDone, Error onError) {
    std::optional<Failure> failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = currentFailure();
        }
        if (!alive(context)) {
            co_return;
        }
        failure ? onError(*failure) : onDone();
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = currentFailure();
        }
        if (!alive(context)) {
            co_return;
        }
        failure ? onError(*failure) : onDone(std::move(*value));
    }
}
} // namespace detail

// Runs an operation for a screen: onDone gets the result, onError the Failure of whatever the
// task threw. Neither is called once context (a widget, usually) is destroyed, so a screen
// closed while its request is on the way is never touched. The task itself runs to its end.
template <typename T, typename Done, typename Error>
void runFor(QObject* context, QCoro::Task<T> task, Done onDone, Error onError) {
    fireAndForget(detail::runForContext(QPointer<QObject>(context), std::move(task), std::move(onDone),
                                        std::move(onError)),
                  QStringLiteral("runFor"));
}

} // namespace kelvory
