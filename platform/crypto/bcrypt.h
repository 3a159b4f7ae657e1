#pragma once

#include <QString>

namespace kelvory::crypto {

// bcrypt of a password under a setting "$2y$<cost>$<22 salt characters>", through
// libxcrypt. The result is the whole 60-character text. Passwords longer than bcrypt's 72
// bytes are refused ("bcrypt_password_too_long") instead of being cut silently; a setting
// libxcrypt refuses fails with "crypto_failed".
QString bcryptHash(const QString& password, const QString& setting);

inline constexpr int kBcryptMaxPasswordBytes = 72;

} // namespace kelvory::crypto
