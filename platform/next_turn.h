#pragma once

#include <QTimer>

#include <coroutine>

namespace kelvory {

// Resumes the awaiting coroutine on a later turn of this thread's event loop.
//
// A network reply's finished() resumes whoever awaits the reply inside that signal, and
// QNetworkReply::abort() emits finished() and then goes on using the reply: from inside a
// time-out, a size check, a cancel or a certificate check the awaiting chain would run while
// the reply's own code is still on the stack. Whatever that chain does (end the request and
// delete the reply, drop the last owner of the manager that holds it) then pulls the object
// from under the code that called it. Awaited right after the reply, this puts the chain
// after the signal.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const {
        // Without a context object: a queued call to this thread, never dropped.
        QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace kelvory
