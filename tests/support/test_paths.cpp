/*
 * Finds the source tree through KELVORY_SOURCE_DIR, or takes the working directory when that is
 * unset or empty.
 */
#include "tests/support/test_paths.h"

#include <QDir>

namespace kelvory::test {

QString sourceDir() {
    const QByteArray env = qgetenv("KELVORY_SOURCE_DIR");
    return env.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(env);
}

QString systemPython() {
    return QStringLiteral("/usr/bin/python3");
}

} // namespace kelvory::test
