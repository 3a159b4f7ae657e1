#pragma once

#include "platform/async.h"
#include "platform/failure.h"

#include <QObject>
#include <QPointer>
#include <QScopeGuard>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The three forms of an object's asynchronous work (docs/async.md): runFor starts it, Steps ties
// the awaits of its coroutine to it, boundTo ties a callback to it (atEnd: to the coroutine's
// end). A caller whose awaited work lost its owner hears one end: the cancellation.
namespace kelvory {

namespace detail {
// Where the awaited work ended because its owner went (its ContextGone), the step's own object
// decides what follows: gone too, it ends quietly; alive, it hears the cancellation.
[[noreturn]] inline void ownerGone(const QPointer<QObject>& context) {
    if (!alive(context)) {
        throw ContextGone{};
    }
    throw cancellation();
}

inline QCoro::Task<> nothingLeft() {
    co_return;
}

template <typename T> QCoro::Task<T> stepFor(QPointer<QObject> context, QCoro::Task<T> step) {
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(step);
        } catch (const ContextGone&) {
            ownerGone(context);
        } catch (...) {
            if (!alive(context)) {
                throw ContextGone{};
            }
            throw;
        }
        if (!alive(context)) {
            throw ContextGone{};
        }
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(step));
        } catch (const ContextGone&) {
            ownerGone(context);
        } catch (...) {
            if (!alive(context)) {
                throw ContextGone{};
            }
            throw;
        }
        if (!alive(context)) {
            throw ContextGone{};
        }
        T result = std::move(*value);
        co_return result;
    }
}
} // namespace detail

// The awaits of a coroutine that works for one object (a widget, usually) over several steps:
//   const Steps step(this);
//   const bool passed = co_await step(gate());
//   co_await step(clipboard->copy(value));
// Each step resumes the coroutine only while the object lives; once it is gone the coroutine
// unwinds at that step with ContextGone, which runFor ends quietly. A step that failed while the
// object lives throws its own exception as before; one whose work lost its own owner (another
// object) throws the cancellation (an AppError "cancelled"). A `catch (...)` around a step also
// sees ContextGone: catch the failure types instead, rethrow ContextGone first, or let runFor's
// onError have the failure.
class Steps {
public:
    explicit Steps(QObject* context) : m_context(context) {}

    template <typename T> QCoro::Task<T> operator()(QCoro::Task<T> step) const {
        return detail::stepFor(m_context, std::move(step));
    }

    // The object's own follow-up of work whose answer goes back to its caller either way (a
    // reload after a change awaited without a step): started and awaited while the object
    // lives, skipped once it is gone.
    template <typename Fn> QCoro::Task<> ifStillThere(const Fn& start) const {
        if (gone()) {
            return detail::nothingLeft();
        }
        return start();
    }

    // The predicate a longer piece of work asks between its own awaits (a shared gathering, an
    // unlock): false once the object is gone, otherwise what `wanted` says (no lock came, no
    // later run replaced this one).
    template <typename Fn> std::function<bool()> stillWanted(Fn wanted) const {
        return [context = m_context, wanted = std::move(wanted)] { return alive(context) && wanted(); };
    }

    // For a result awaited outside a step because it must be released when nobody is left to
    // take it (a file written meanwhile).
    bool gone() const { return !alive(m_context); }

private:
    QPointer<QObject> m_context;
};

namespace detail {
template <typename T, typename Done, typename Error>
QCoro::Task<> runForContext(QPointer<QObject> context, QCoro::Task<T> task, Done onDone, Error onError) {
    std::optional<Failure> failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (const ContextGone&) {
            failure = cancellation().failure(); // told only if context lives: its work lost another owner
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
        } catch (const ContextGone&) {
            failure = cancellation().failure(); // told only if context lives: its work lost another owner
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
// task threw, exactly one of them. Where the task ended because the object it belonged to went
// (a logic object's steps), onError gets the cancellation (isCancellation), never nothing, so
// no screen waits for ever. Neither is called once context (a widget, usually) is destroyed, so
// a screen closed while its request is on the way is never touched. The task itself runs to its
// end.
template <typename T, typename Done, typename Error>
void runFor(QObject* context, QCoro::Task<T> task, Done onDone, Error onError) {
    fireAndForget(detail::runForContext(QPointer<QObject>(context), std::move(task), std::move(onDone),
                                        std::move(onError)),
                  QStringLiteral("runFor"));
}

// Starts an object's work that nobody waits for: nothing is called back, a failure is logged
// under the tag, and the work ends quietly at a step that finds the object gone, and at a
// cancellation (nobody waits to hear it). What the object must undo either way goes in an atEnd.
template <typename T> void runFor(QObject* context, QCoro::Task<T> task, const QString& tag) {
    runFor(
        context, std::move(task), [](auto&&...) {},
        [tag](const Failure& failure) {
            if (!isCancellation(failure)) {
                logLine(tag,
                        QStringLiteral("failed: ") + failure.code + QStringLiteral(" ") + failure.detail);
            }
        });
}

// A callback (a dialog's answer, a chooser's pick, a slot) that runs only while context lives:
// the form of runFor for code called back rather than awaited. Once context is gone, otherwise
// runs in its place (something that must happen either way, such as ending a session). Inside a
// coroutine it is made before the first await, while `this` is certainly still there, and
// called after it.
namespace detail {
struct NothingElse {
    template <typename... Args> void operator()(Args&&...) const {}
};
} // namespace detail

template <typename Fn, typename Otherwise = detail::NothingElse> class BoundCallback {
public:
    BoundCallback(QObject* context, Fn fn, Otherwise otherwise)
        : m_context(context), m_fn(std::move(fn)), m_otherwise(std::move(otherwise)) {}

    template <typename... Args>
    requires std::is_invocable_v<Fn&, Args...>
    void operator()(Args&&... args) const {
        if (alive(m_context)) {
            m_fn(std::forward<Args>(args)...);
        } else {
            m_otherwise(std::forward<Args>(args)...);
        }
    }

private:
    QPointer<QObject> m_context;
    mutable Fn m_fn;
    mutable Otherwise m_otherwise;
};

template <typename Fn> BoundCallback<Fn> boundTo(QObject* context, Fn fn) {
    return BoundCallback<Fn>(context, std::move(fn), detail::NothingElse{});
}

template <typename Fn, typename Otherwise>
BoundCallback<Fn, Otherwise> boundTo(QObject* context, Fn fn, Otherwise otherwise) {
    return BoundCallback<Fn, Otherwise>(context, std::move(fn), std::move(otherwise));
}

// For work whose owner answers its caller even once it went (an icon fetch that never fails):
// the work's steps end it as usual when its owner goes, and the caller gets `answer` in place
// of the cancellation. The owner decides this once, where the work returns to its caller:
//   auto fetch = answeredOnceGone(fetchShared(url), std::optional<QByteArray>());
//   result = co_await std::move(fetch);
template <typename T> QCoro::Task<T> answeredOnceGone(QCoro::Task<T> work, T answer) {
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(work));
    } catch (const ContextGone&) {
        co_return answer;
    }
    T result = std::move(*value);
    co_return result;
}

// What an object's coroutine must do when it ends, however it ends (a result, a failure, a
// cancellation, its object gone), and only while its object lives: a busy mark taken off, a
// progress state closed. Declared where the mark is set:
//   setBusy(true);
//   const auto idle = atEnd(this, [this] { setBusy(false); });
// It also serves work that goes on to its end for its caller without its object (the owner
// chose to hand its result back): the object's part of the end runs only if it is still there.
template <typename Fn> [[nodiscard]] auto atEnd(QObject* context, Fn fn) {
    return qScopeGuard(boundTo(context, std::move(fn)));
}

} // namespace kelvory
