// Command-line options of the benchmarks that take their own (the sizes, the runs, a point to
// end at for a heap profile), read before Google Benchmark sees the rest.
#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The value of "--name=value", empty when it is not given.
inline QString benchOption(int argc, char** argv, const char* name) {
    const QString prefix = QStringLiteral("--%1=").arg(QString::fromLatin1(name));
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(prefix)) {
            return arg.mid(prefix.size());
        }
    }
    return {};
}

inline bool benchFlag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i] + 2, name) == 0) {
            return true;
        }
    }
    return false;
}

// For a heap profile (heaptrack): the process ends at the named point, so that what it still
// holds then is what it held at that moment ("leaked" in the profile). Empty: it goes on.
inline QString& benchExitPoint() {
    static QString point;
    return point;
}

inline void exitHereIf(const char* point) {
    if (benchExitPoint() == QLatin1String(point)) {
        std::fflush(stdout);
        std::exit(0);
    }
}
