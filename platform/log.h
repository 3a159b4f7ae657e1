#pragma once

#include <QString>

#include <functional>

namespace kelvory {

// One line "[Tag] message" on standard output. Never pass a secret, token or request body.
void logLine(const QString& tag, const QString& message);

// Tests capture the log through a sink; an empty function restores standard output.
using LogSink = std::function<void(const QString& line)>;
void setLogSink(LogSink sink);

} // namespace kelvory
