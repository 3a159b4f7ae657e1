#pragma once

#include "platform/app_error.h"
#include "platform/log.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace kelvory::test {

// The AppError a call throws; one with the code "none" when it throws nothing.
inline AppError appErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e;
    }
    return AppError(QStringLiteral("none"));
}

// What an AppError thrown by the call carried; both empty when it threw nothing.
inline Failure failureOf(const std::function<void()>& call) {
    const AppError e = appErrorOf(call);
    return e.code() == QStringLiteral("none") ? Failure{} : e.failure();
}

// The exception of type E that a call throws, or nothing when it throws none.
template <typename E> std::optional<E> thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

// Collects the log lines written while it lives.
struct LogCapture {
    QStringList lines;
    LogCapture() {
        setLogSink([this](const QString& line) { lines << line; });
    }
    ~LogCapture() { setLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

} // namespace kelvory::test
