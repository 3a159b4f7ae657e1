#pragma once

#include <QString>

namespace kelvory::test {

// The source tree, for fixtures and peer scripts.
QString sourceDir();
// Debian's own interpreter (it has python3-cryptography and python3-argon2), never a
// python3 that happens to come first on PATH.
QString systemPython();

} // namespace kelvory::test
