#pragma once

#include "platform/app_error.h"
#include "platform/log.h"

#include <QCoroTask>
#include <QPointer>

#include <exception>

namespace kelvory {

// How a coroutine bound to an object through Steps ends once that object is gone: thrown by the
// step that finds it gone, so nothing after that step touches the dead object. It ends quietly
// only where nobody is left to tell: at a step or a runFor of that same, gone, object. Where it
// reaches a caller whose own object still lives, it becomes the caller's cancellation.
struct ContextGone {};

// The failure code of a cancellation: the caller of work whose owner went before the work ended
// hears it once, in place of the result, and shows it ("Cancelled.") or ignores it.
inline const QString kCancelledFailure = QStringLiteral("cancelled");

// The cancellation a caller hears when the work it awaits lost its owner.
inline AppError cancellation() {
    return AppError(kCancelledFailure, QStringLiteral("the owner of the awaited work went"));
}

inline bool isCancellation(const Failure& failure) {
    return failure.code == kCancelledFailure;
}

namespace detail {
template <typename T> QCoro::Task<> runDetached(QCoro::Task<T> task, QString tag) {
    try {
        co_await std::move(task);
    } catch (const ContextGone&) {
        // Its object went first: nothing is left to tell.
    } catch (const std::exception& e) {
        logLine(tag, QStringLiteral("uncaught: ") + errorText(e));
    } catch (...) {
        logLine(tag, QStringLiteral("uncaught: unknown exception"));
    }
}
} // namespace detail

// Starts a task nobody awaits. An exception it throws is logged under the tag instead of
// vanishing with the dropped task. Tasks start eagerly, so the work begins right here. This is
// run_for.h's building block: work is started through runFor (see docs/async.md), which names
// the object the work belongs to.
template <typename T> void fireAndForget(QCoro::Task<T>&& task, const QString& tag) {
    detail::runDetached(std::move(task), tag);
}

// Whether the object a guard watches still lives. Steps and runFor (run_for.h) check through
// it; a coroutine awaits through a Steps instead of checking by hand after each await.
template <typename T> bool alive(const QPointer<T>& guard) {
    return !guard.isNull();
}

} // namespace kelvory
