#pragma once

#include "platform/totp.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kelvory {

// What a login's TOTP text asks for. secret is absent when the text could not be read as a
// TOTP configuration (an unreadable "otpauth://" URI, one without a secret, or one whose
// period or digits no code can be computed with).
struct TotpConfiguration {
    static constexpr int kDefaultPeriod = 30;
    static constexpr int kDefaultDigits = 6;

    std::optional<QString> secret;
    int period = kDefaultPeriod;
    int digits = kDefaultDigits;
    TotpAlgorithm algorithm = TotpAlgorithm::sha1;

    bool operator==(const TotpConfiguration&) const = default;
};

// The stored text trimmed; an "otpauth://" URI (the scheme in any case) is read by
// parseOtpauthUri, anything else is a raw Base32 secret with the defaults.
TotpConfiguration readTotpConfiguration(QStringView text);

// Only the query parameters count: "secret", "period" and "digits" (decimal; the default when
// absent or not a number) and "algorithm" (upper-cased: "SHA256", "SHA512", else SHA-1).
// A text that does not parse as a URI loses the secret and keeps the other values of current.
TotpConfiguration parseOtpauthUri(QStringView text, TotpConfiguration current = {});

// The code at a time, or "" when there is no secret or no code can be computed from it.
QString computeTotpCode(const TotpConfiguration& config, std::int64_t timeMs);

// "--- ---" for no code; otherwise the first half (rounded down) and the rest, one blank
// between: "123 456", "123 4567", "1234 5678".
QString formatTotpCode(QStringView code);

} // namespace kelvory
