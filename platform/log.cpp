/*
 * Formats tagged log lines and hands them to an installed sink, or else writes them to standard
 * output, with one mutex covering both paths.
 */
#include "platform/log.h"

#include <cstdio>
#include <mutex>

namespace kelvory {

namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogSink& sink() {
    static LogSink s;
    return s;
}
} // namespace

void logLine(const QString& tag, const QString& message) {
    const QString line = QLatin1Char('[') + tag + QStringLiteral("] ") + message;
    std::lock_guard lock(sinkMutex());
    // The sink runs under the non-recursive mutex, so it must not call logLine or setLogSink.
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

} // namespace kelvory
