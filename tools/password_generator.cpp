/*
 * Generates random passwords from the enabled character sets and rates their strength. Generation
 * and the entropy estimate draw on the same list of sets, so the pool size behind the bits is the
 * one the characters came from. The meter then turns those bits into a band, a bar fill and a
 * rounded number.
 */
#include "tools/password_generator.h"

#include "platform/crypto/secure_random.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace kelvory {

namespace {

// The enabled sets in the order upper, lower, digits, symbols.
QVarLengthArray<QStringView, 4> enabledSets(const PasswordGeneratorState& s) {
    using namespace password_charsets;
    QVarLengthArray<QStringView, 4> sets;
    if (s.upper) {
        sets.append(s.avoidAmbiguous ? kUpperUnambiguous : kUpper);
    }
    if (s.lower) {
        sets.append(s.avoidAmbiguous ? kLowerUnambiguous : kLower);
    }
    if (s.digits) {
        sets.append(s.avoidAmbiguous ? kDigitsUnambiguous : kDigits);
    }
    if (s.symbols) {
        sets.append(kSymbols);
    }
    return sets;
}

QChar pick(QStringView set) {
    // The set must not be empty, since it would have no valid index.
    return set[static_cast<qsizetype>(crypto::secureRandomBelow(static_cast<std::uint32_t>(set.size())))];
}

} // namespace

QString generatePasswordOrEmpty(const PasswordGeneratorState& state) {
    if (enabledSets(state).isEmpty()) {
        return {};
    }
    return generatePassword(state);
}

QString generatePassword(const PasswordGeneratorState& state) {
    const auto sets = enabledSets(state);
    QString pool;
    for (QStringView set : sets) {
        pool += set;
    }
    QString chars;
    chars.reserve(std::max<qsizetype>(state.length, sets.size()));
    // One character from each set comes first, which guarantees that every enabled set is present
    // whatever the later draws give.
    for (QStringView set : sets) {
        chars.append(pick(set));
    }
    while (chars.size() < state.length) {
        chars.append(pick(pool));
    }
    // Without the shuffle the first characters would reveal their sets, upper case first. k runs
    // from 0 to j inclusive, so a character may also stay in place.
    for (qsizetype j = chars.size() - 1; j >= 1; --j) {
        const auto k = static_cast<qsizetype>(crypto::secureRandomBelow(static_cast<std::uint32_t>(j + 1)));
        std::swap(chars[j], chars[k]);
    }
    return chars;
}

double passwordEntropyBits(const PasswordGeneratorState& state) {
    if (state.value.isEmpty()) {
        return 0;
    }
    qsizetype poolSize = 0;
    for (QStringView set : enabledSets(state)) {
        poolSize += set.size();
    }
    if (poolSize == 0) {
        return 0;
    }
    // The default options give a pool of 24 + 23 + 8 + 26 = 81 characters, so a length of 20 comes
    // to about 126.8 bits.
    return state.length * std::log2(static_cast<double>(poolSize));
}

PasswordStrengthMeter passwordStrengthMeter(double bits) {
    PasswordStrengthMeter meter;
    // The band uses the unrounded bits, and a bound belongs to the higher band: 60 is good, while
    // 59.6 is weak though it rounds to 60.
    meter.strength = bits < 40    ? PasswordStrength::veryWeak
                     : bits < 60  ? PasswordStrength::weak
                     : bits < 80  ? PasswordStrength::good
                     : bits < 100 ? PasswordStrength::strong
                                  : PasswordStrength::veryStrong;
    meter.fill = std::clamp(bits / 128.0, 0.0, 1.0);
    meter.roundedBits = static_cast<int>(std::round(bits)); // std::round goes half away from zero
    return meter;
}

} // namespace kelvory
