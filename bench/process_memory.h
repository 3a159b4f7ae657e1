#pragma once

#include <QByteArray>
#include <QFile>

#include <cstring>

// The process's resident memory as the kernel counts it, for the benchmarks' memory figures.

// A field of /proc/self/status ("VmHWM:", the peak; "VmRSS:", now) in MiB; 0 when unreadable.
inline double statusMiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .first()
                       .toDouble() /
                   1024.0;
        }
    }
    return 0;
}

// Starts the peak ("VmHWM:") again from the memory resident now.
inline void resetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}
