#pragma once

#include "platform/app_error.h"
#include "platform/log.h"

#include <QCoroTask>
#include <QPointer>

#include <exception>

namespace kelvory {

// How a coroutine bound to an object through Steps ends once that object is gone: thrown by the
// step that finds it gone, caught quietly where the work was started (runFor), so nothing after
// that step touches the dead object.
struct ContextGone {};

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
// vanishing with the dropped task. Tasks start eagerly, so the work begins right here.
template <typename T> void fireAndForget(QCoro::Task<T>&& task, const QString& tag) {
    detail::runDetached(std::move(task), tag);
}

// After every co_await in code owned by a screen or notifier that may be gone, check the
// guard before touching the object:
//   QPointer<VaultScreen> guard(this);
//   auto items = co_await repo.load();
//   if (!alive(guard)) co_return;
template <typename T> bool alive(const QPointer<T>& guard) {
    return !guard.isNull();
}

} // namespace kelvory
