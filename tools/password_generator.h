#pragma once

#include <QString>
#include <QStringView>

namespace kelvory {

// The generator dialog's options and current value. Replaced whole on every change.
struct PasswordGeneratorState {
    static constexpr int kMinLength = 6;
    static constexpr int kMaxLength = 64;

    int length = 20;
    bool upper = true;
    bool lower = true;
    bool digits = true;
    bool symbols = true;
    bool avoidAmbiguous = true;
    QString value;
    bool copied = false;

    bool operator==(const PasswordGeneratorState&) const = default;
};

// The character sets; random indexes pick from them, so their order is part of the output.
namespace password_charsets {
inline constexpr QStringView kUpper = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr QStringView kUpperUnambiguous = u"ABCDEFGHJKLMNPQRSTUVWXYZ"; // no I, O
inline constexpr QStringView kLower = u"abcdefghijklmnopqrstuvwxyz";
inline constexpr QStringView kLowerUnambiguous = u"abcdefghjkmnpqrstuvwxyz"; // no i, l, o
inline constexpr QStringView kDigits = u"0123456789";
inline constexpr QStringView kDigitsUnambiguous = u"23456789"; // no 0, 1
inline constexpr QStringView kSymbols = u"!@#$%^&*()-_=+[]{}|;:,.<>?";
} // namespace password_charsets

// "" when no character set is on (avoidAmbiguous alone counts as none), else
// generatePassword.
QString generatePasswordOrEmpty(const PasswordGeneratorState& state);

// At least one character of every enabled set, the rest from their union, then shuffled
// (Fisher-Yates); every index is drawn uniformly from the secure random source. Needs at
// least one enabled set. The length is taken as given, at least one per enabled set.
QString generatePassword(const PasswordGeneratorState& state);

// length × log2(pool size) for a non-empty value, 0 otherwise.
double passwordEntropyBits(const PasswordGeneratorState& state);

enum class PasswordStrength { veryWeak, weak, good, strong, veryStrong };

// What the strength meter shows for a number of bits: the band, the bar's fill (bits / 128,
// clamped to 0..1) and the bits rounded half away from zero.
struct PasswordStrengthMeter {
    PasswordStrength strength = PasswordStrength::veryWeak;
    double fill = 0;
    int roundedBits = 0;

    bool operator==(const PasswordStrengthMeter&) const = default;
};
PasswordStrengthMeter passwordStrengthMeter(double bits);

} // namespace kelvory
