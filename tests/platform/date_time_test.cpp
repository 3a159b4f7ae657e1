/*
 * Checks how DateTime builds, writes, parses and splits instants, up to the ends of the range it
 * accepts. Values come from calendar fields, from ISO 8601 text or from a count of microseconds,
 * and are mostly compared through the text they write back. Tests whose result depends on the
 * local zone run under a fixture that changes TZ for the whole process and restores it afterwards.
 */
#include "platform/date_time.h"

#include "platform/app_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

using kelvory::DateTime;

namespace {
// Runs the tests of local time in a zone with an offset, so "local" is not quietly UTC.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // Copied at once, because the pointer from getenv may no longer be valid after setenv.
        m_old = old ? old : "";
        m_had = old != nullptr;
        setenv("TZ", "Europe/Rome", 1);
        // Makes the C library read TZ again; without it the old zone could stay in force.
        tzset();
    }
    void TearDown() override {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::string m_old;
    // Tells an unset TZ from one set to an empty string, which m_old alone cannot.
    bool m_had = false;
};
} // namespace

// The three millisecond digits are written even when zero (".000"); three more follow when the
// microseconds are not zero, so 7 microseconds give ".000007".
TEST(DateTimeIso, WritesMillisecondsAndMicrosecondsOnlyWhenNonZero) {
    EXPECT_EQ(DateTime::utcFromFields(2024, 5, 1, 10, 20, 30, 123).toIso8601(), "2024-05-01T10:20:30.123Z");
    EXPECT_EQ(DateTime::utcFromFields(2024, 5, 1, 10, 20, 30, 0, 0).toIso8601(), "2024-05-01T10:20:30.000Z");
    EXPECT_EQ(DateTime::utcFromFields(2024, 5, 1, 10, 20, 30, 123, 456).toIso8601(),
              "2024-05-01T10:20:30.123456Z");
    EXPECT_EQ(DateTime::utcFromFields(2024, 5, 1, 0, 0, 0, 0, 7).toIso8601(), "2024-05-01T00:00:00.000007Z");
    // A year above 9999 takes a sign and six digits.
    EXPECT_EQ(DateTime::utcFromFields(12345, 1, 2).toIso8601(), "+012345-01-02T00:00:00.000Z");
    EXPECT_THROW(DateTime::utcFromFields(999999, 1, 1), kelvory::AppError);
    EXPECT_THROW(DateTime::localFromFields(-999999, 1, 1), kelvory::AppError);
    // The count fits in a 32-bit int but is about 23 days; it is refused, not carried into the
    // date.
    EXPECT_THROW(DateTime::utcFromFields(2024, 1, 1, 0, 0, 0, 2'000'000'000), kelvory::AppError);
    // One microsecond before the epoch, so the count is -1 and must round down, not towards zero.
    EXPECT_EQ(DateTime::utcFromFields(1969, 12, 31, 23, 59, 59, 999, 999).toIso8601(),
              "1969-12-31T23:59:59.999999Z");
}

TEST_F(LocalZone, LocalTimeIsWrittenAsWallClockWithoutZone) {
    const DateTime local = DateTime::localFromFields(2024, 7, 1, 9, 0, 0);
    EXPECT_EQ(local.toIso8601(), "2024-07-01T09:00:00.000");
    EXPECT_EQ(local.toUtc().toIso8601(), "2024-07-01T07:00:00.000Z"); // CEST is UTC+2
}

TEST_F(LocalZone, ParsesTheFormsItWritesAndOthers) {
    struct Case {
        const char* text;
        const char* utcIso; // nullptr: must not parse
        // Expected isUtc(): true for text with "Z" or an offset, false for text without a zone,
        // which is read as Rome time. So "2024-05-01" is local midnight, 22:00 UTC the day before.
        bool utc;
    };
    const Case cases[] = {
        {"2024-05-01T10:20:30.123Z", "2024-05-01T10:20:30.123Z", true},
        {"2024-05-01T10:20:30.123456Z", "2024-05-01T10:20:30.123456Z", true},
        {"2024-05-01T10:20:30.1234567Z", "2024-05-01T10:20:30.123456Z", true},
        {"2024-05-01T12:20:30+02:00", "2024-05-01T10:20:30.000Z", true},
        {"2024-05-01 10:20:30z", "2024-05-01T10:20:30.000Z", true},
        {"20240501T102030Z", "2024-05-01T10:20:30.000Z", true},
        {"2024-05-01T12:20:30", "2024-05-01T10:20:30.000Z", false},
        {"2024-05-01", "2024-04-30T22:00:00.000Z", false},
        {"2024-02-30", nullptr, false},
        {"2024-13-01", nullptr, false},
        {"not a date", nullptr, false},
        {"", nullptr, false},
        {"2024-05-01T25:00:00Z", nullptr, false},
        // The outermost instants, and six-digit years beyond them.
        {"+275760-09-13T00:00:00Z", "+275760-09-13T00:00:00.000Z", true},
        {"-271821-04-20T00:00:00Z", "-271821-04-20T00:00:00.000Z", true},
        {"+275760-09-13T00:00:00.001Z", nullptr, false},
        {"+999999-12-31T23:59:59Z", nullptr, false},
        {"-999999-01-01T00:00:00+05:00", nullptr, false},
        {"+999999-12-31", nullptr, false},
        {"+390607-12-31T23:59:59.999999Z", nullptr, false}, // its seconds overflow as microseconds
    };
    for (const auto& c : cases) {
        const auto parsed = DateTime::parseIso8601(QString::fromLatin1(c.text));
        if (!c.utcIso) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->toUtc().toIso8601(), c.utcIso) << c.text;
        EXPECT_EQ(parsed->isUtc(), c.utc) << c.text;
    }
}

TEST_F(LocalZone, RoundTripsLocalAndUtcValues) {
    // At 01:30 UTC that day Rome has just left summer time and its clocks show 02:30 for the
    // second time; the "Z" keeps the instant unambiguous.
    for (const DateTime d : {DateTime::localFromFields(2023, 1, 15, 8, 30, 0, 250, 5),
                             DateTime::utcFromFields(2023, 10, 29, 1, 30, 0)}) {
        const auto back = DateTime::parseIso8601(d.toIso8601());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, d) << d.toIso8601().toStdString();
    }
}

TEST(DateTimeFields, SplitsInstantsAtTheEndsOfTheMicrosecondRange) {
    // Within a second of the 64-bit minimum the seconds, multiplied back out, overflow.
    const auto nearMin =
        DateTime::fromMicrosSinceEpoch(std::numeric_limits<std::int64_t>::min() + 0x3032, true);
    // The count is -9223372036854763470. Rounded down it is -9223372036855 seconds plus 236530
    // microseconds, hence 236 and 530; those seconds times 1,000,000 lie below the 64-bit minimum.
    const DateTime::Fields f = nearMin.fields();
    EXPECT_EQ(f.millisecond, 236);
    EXPECT_EQ(f.microsecond, 530);
    EXPECT_LT(f.year, -290000);
    const DateTime::Fields g = DateTime::fromMicrosSinceEpoch(-1, true).fields();
    EXPECT_EQ(g.year, 1969);
    EXPECT_EQ(g.second, 59);
    EXPECT_EQ(g.millisecond, 999);
    EXPECT_EQ(g.microsecond, 999);
}
