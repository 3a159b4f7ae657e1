#pragma once

#include "platform/secure_bytes.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kelvory {

enum class TotpAlgorithm { sha1, sha256, sha512 };

inline constexpr int kTotpMinDigits = 6;
inline constexpr int kTotpMaxDigits = 10;

// The Base32 alphabet of RFC 4648 as authenticator apps print secrets: either case, blanks
// between groups and "=" padding at the end are accepted; bits left over after the last
// whole byte are dropped. Any other character, or nothing to decode, gives nullopt.
std::optional<SecureBytes> decodeBase32Secret(QStringView text);

// RFC 6238's time step T: floor(seconds since the epoch / period), period >= 1.
std::int64_t totpCounter(std::int64_t timeMs, int period);
// Whole seconds until the next step: from period down to 1.
int totpSecondsLeft(std::int64_t timeMs, int period);

// RFC 6238: the code for a Base32 secret at a time in milliseconds since the epoch, as
// decimal text left-padded with zeros to digits. Fails with the AppError code
// "invalid_totp_secret" for a secret that is not Base32, and "invalid_totp_parameters" for
// a period below 1 s or digits outside 6 to 10.
QString generateTotp(QStringView base32Secret, std::int64_t timeMs, TotpAlgorithm algorithm, int period,
                     int digits);

} // namespace kelvory
