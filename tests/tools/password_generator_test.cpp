/*
 * Checks password generation and its strength rating: the character sets, the make-up of single
 * passwords, entropy and its bands, and the fairness of the random draw. The tests build a state
 * with options() and, where they need to know which characters are allowed, derive the enabled
 * sets again with setsOf(), independently of the generator. Properties that must hold for each
 * password are checked over many rounds, while bias, which no single password can show, is judged
 * by a chi-square statistic over 10000 samples.
 */
#include "tools/password_generator.h"

#include "tests/tools/chi_square.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace kelvory;
namespace cs = password_charsets;

namespace {

// Leaves value as a new state has it, so a caller that needs entropy must first store a generated
// password there.
PasswordGeneratorState options(int length, bool upper, bool lower, bool digits, bool symbols, bool avoid) {
    PasswordGeneratorState s;
    s.length = length;
    s.upper = upper;
    s.lower = lower;
    s.digits = digits;
    s.symbols = symbols;
    s.avoidAmbiguous = avoid;
    return s;
}

// The sets a state enables, in generation order.
std::vector<QStringView> setsOf(const PasswordGeneratorState& s) {
    std::vector<QStringView> sets;
    if (s.upper) {
        sets.push_back(s.avoidAmbiguous ? cs::kUpperUnambiguous : cs::kUpper);
    }
    if (s.lower) {
        sets.push_back(s.avoidAmbiguous ? cs::kLowerUnambiguous : cs::kLower);
    }
    if (s.digits) {
        sets.push_back(s.avoidAmbiguous ? cs::kDigitsUnambiguous : cs::kDigits);
    }
    // Symbols have one set only, whatever avoidAmbiguous says.
    if (s.symbols) {
        sets.push_back(cs::kSymbols);
    }
    return sets;
}

} // namespace

TEST(PasswordGenerator, CharacterSetsAreTheFixedTexts) {
    EXPECT_EQ(cs::kUpperUnambiguous.size(), 24);
    EXPECT_EQ(cs::kLowerUnambiguous.size(), 23);
    EXPECT_EQ(cs::kDigitsUnambiguous.size(), 8);
    EXPECT_EQ(cs::kSymbols, u"!@#$%^&*()-_=+[]{}|;:,.<>?");
    EXPECT_EQ(cs::kSymbols.size(), 26);
    for (QChar c : QStringLiteral("IO")) {
        EXPECT_FALSE(cs::kUpperUnambiguous.contains(c));
    }
    for (QChar c : QStringLiteral("ilo")) {
        EXPECT_FALSE(cs::kLowerUnambiguous.contains(c));
    }
    for (QChar c : QStringLiteral("01")) {
        EXPECT_FALSE(cs::kDigitsUnambiguous.contains(c));
    }
}

TEST(PasswordGenerator, EveryPasswordHasItsLengthOnlyPoolCharactersAndOneOfEachEnabledSet) {
    // Length 6 with four sets is the tightest case: four places go to the guaranteed characters
    // and two to the pool. Without the guarantee, about 54% of such passwords from the
    // 81-character pool would lack a digit, (73/81)^6, so 300 rounds would show it.
    const std::vector<PasswordGeneratorState> cases = {
        options(6, true, true, true, true, true),    options(6, true, true, true, true, false),
        options(20, true, true, true, true, true),   options(64, true, true, true, true, false),
        options(6, false, false, true, false, true), options(6, true, false, false, false, false),
        options(7, false, true, false, true, true),  options(64, false, false, false, true, true),
        options(6, true, false, true, false, false),
    };
    const QString ambiguous = QStringLiteral("IOil01o");
    for (const PasswordGeneratorState& state : cases) {
        const auto sets = setsOf(state);
        for (int round = 0; round < 300; ++round) {
            const QString password = generatePasswordOrEmpty(state);
            ASSERT_EQ(password.size(), state.length) << password.toStdString();
            for (QStringView set : sets) {
                bool found = false;
                for (QChar c : password) {
                    found = found || set.contains(c);
                }
                ASSERT_TRUE(found) << password.toStdString() << " lacks " << set.toString().toStdString();
            }
            for (QChar c : password) {
                bool inPool = false;
                for (QStringView set : sets) {
                    inPool = inPool || set.contains(c);
                }
                ASSERT_TRUE(inPool) << password.toStdString();
                if (state.avoidAmbiguous) {
                    ASSERT_FALSE(ambiguous.contains(c)) << password.toStdString();
                }
            }
        }
    }
}

TEST(PasswordGenerator, NoEnabledSetGivesTheEmptyTextEvenWithAvoidAmbiguousOn) {
    EXPECT_EQ(generatePasswordOrEmpty(options(20, false, false, false, false, true)), "");
    EXPECT_EQ(generatePasswordOrEmpty(options(20, false, false, false, false, false)), "");
}

TEST(PasswordGenerator, EntropyAndStrengthMeterFollowThePoolAndTheBands) {
    struct Case {
        PasswordGeneratorState state;
        double bits;
        PasswordStrength strength;
        int rounded;
        double fill;
    };
    // Bits are length * log2(pool), and the fill is bits / 128, capped at 1. Six unambiguous
    // digits give 6 * log2(8) = 18 bits and a fill of about 0.14; 64 characters from the full pool
    // of 88 give about 413 bits, so the fill stops at 1.
    const std::vector<Case> cases = {
        {options(20, true, true, true, true, true), 20 * std::log2(81.0), PasswordStrength::veryStrong, 127,
         20 * std::log2(81.0) / 128},
        {options(6, false, false, true, false, true), 18, PasswordStrength::veryWeak, 18, 18.0 / 128},
        {options(64, true, true, true, true, false), 64 * std::log2(88.0), PasswordStrength::veryStrong, 413,
         1},
        {options(10, false, true, false, false, false), 10 * std::log2(26.0), PasswordStrength::weak, 47,
         10 * std::log2(26.0) / 128},
    };
    for (const Case& c : cases) {
        PasswordGeneratorState state = c.state;
        // Entropy is 0 while the value is empty, so a password must be stored before the bits are
        // read.
        state.value = generatePasswordOrEmpty(state);
        const double bits = passwordEntropyBits(state);
        EXPECT_NEAR(bits, c.bits, 1e-9);
        const PasswordStrengthMeter meter = passwordStrengthMeter(bits);
        EXPECT_EQ(meter.strength, c.strength) << bits;
        EXPECT_EQ(meter.roundedBits, c.rounded);
        EXPECT_NEAR(meter.fill, c.fill, 1e-9);
    }
    EXPECT_NEAR(20 * std::log2(81.0), 126.8, 0.05); // the defaults

    PasswordGeneratorState empty = options(20, true, true, true, true, true);
    EXPECT_EQ(passwordEntropyBits(empty), 0); // no value yet
    empty = options(20, false, false, false, false, true);
    // A value that is not empty makes sure the 0 comes from the missing pool and not from the
    // missing value.
    empty.value = QStringLiteral("stale");
    EXPECT_EQ(passwordEntropyBits(empty), 0); // no pool
}

TEST(PasswordGenerator, StrengthBandsSwitchAtTheirLowerBoundsAndRoundHalvesUp) {
    // Each bound is tried just below and exactly on it: 39.999 is still veryWeak, 40 is already
    // weak.
    const std::vector<std::pair<double, PasswordStrength>> bands = {
        {0, PasswordStrength::veryWeak},    {39.999, PasswordStrength::veryWeak},
        {40, PasswordStrength::weak},       {59.999, PasswordStrength::weak},
        {60, PasswordStrength::good},       {79.999, PasswordStrength::good},
        {80, PasswordStrength::strong},     {99.999, PasswordStrength::strong},
        {100, PasswordStrength::veryStrong}};
    for (const auto& [bits, strength] : bands) {
        EXPECT_EQ(passwordStrengthMeter(bits).strength, strength) << bits;
    }
    EXPECT_EQ(passwordStrengthMeter(126.5).roundedBits, 127);
    EXPECT_EQ(passwordStrengthMeter(126.49).roundedBits, 126);
    EXPECT_EQ(passwordStrengthMeter(500).fill, 1);
}

// Characters are drawn without bias and the shuffle spreads them over every position: the
// pooled counts and the counts of the first position both follow the exact expectation
// (each enabled set contributes one guaranteed character, the rest come from the pool).
TEST(PasswordGenerator, CharacterDistributionPassesAChiSquareTest) {
    const PasswordGeneratorState state = options(20, true, true, true, true, true);
    const auto sets = setsOf(state);
    const int samples = 10000;
    // Four of the 20 characters are the guaranteed ones, which leaves 16 drawn from the whole
    // pool.
    const int fromPool = state.length - static_cast<int>(sets.size());
    qsizetype poolSize = 0;
    for (QStringView set : sets) {
        // Adding the sizes is right only because no character is in two sets; a shared one would
        // also have its expected count overwritten below.
        poolSize += set.size();
    }
    std::map<char16_t, double> expectedAll;
    std::map<char16_t, double> expectedFirst;
    for (QStringView set : sets) {
        for (QChar c : set) {
            // A digit is the guaranteed one with a chance of 1/8 and appears 16/81 times on
            // average among the pool draws, about 0.323 per password. That makes about 3225 in
            // 10000 samples and, spread evenly over 20 positions, about 161 in the first.
            const double perPassword = 1.0 / set.size() + static_cast<double>(fromPool) / poolSize;
            expectedAll[c.unicode()] = samples * perPassword;
            expectedFirst[c.unicode()] = samples * perPassword / state.length;
        }
    }
    std::map<char16_t, long> all;
    std::map<char16_t, long> first;
    for (int i = 0; i < samples; ++i) {
        const QString password = generatePassword(state);
        for (QChar c : password) {
            ++all[c.unicode()];
        }
        // Guaranteed characters left unshuffled at fixed places would skew the count of a single
        // position, though the overall counts would still look right.
        ++first[password[0].unicode()];
    }
    // The counts add up to a fixed total, so one of the 81 is not free and 80 degrees of freedom
    // remain; the bound is then about 181. The statistic visits only expected characters, so
    // strays from outside the pool are left to the pool check in the test of single passwords.
    const int df = static_cast<int>(poolSize) - 1;
    EXPECT_LT(test::chiSquare(expectedAll, all), test::chiSquareBound(df));
    EXPECT_LT(test::chiSquare(expectedFirst, first), test::chiSquareBound(df));
}
