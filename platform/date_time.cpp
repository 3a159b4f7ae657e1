/*
 * Converts between instants, counted in microseconds since 1970, and calendar fields, QDateTime
 * and ISO 8601 text. UTC fields are turned into seconds by calendar arithmetic here, local ones by
 * the C library's time zone rules. Both then pass one range check, which the field factories
 * report by throwing and the parser by returning nothing. Going back, instants are split with
 * floor division so that those before 1970 come out right.
 */
#include "platform/date_time.h"

#include "platform/app_error.h"

#include <QRegularExpression>

#include <ctime>

namespace kelvory {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 1000 is 0, but here
// it gives -1. b must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 days lie between 0000-03-01 and the epoch.
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

// The instants a value may hold: 100,000,000 days either side of the epoch, as in ECMAScript.
// Six-digit years reach beyond what microseconds in 64 bits can count, so every value built
// from outside fields is checked against this before it is multiplied out.
constexpr std::int64_t kMaxSeconds = 8'640'000'000'000;

// Bounding both parts first keeps the sum within 64 bits: at most 8.64e18 plus 1e9, below about
// 9.22e18. The second test is still needed, since kMaxSeconds with one extra microsecond passes
// the first.
std::optional<std::int64_t> microsInRange(std::int64_t seconds, std::int64_t subMicros) {
    if (seconds < -kMaxSeconds || seconds > kMaxSeconds || subMicros < -kMicrosPerSecond * 1000 ||
        subMicros > kMicrosPerSecond * 1000) {
        return std::nullopt;
    }
    const std::int64_t micros = seconds * kMicrosPerSecond + subMicros;
    if (micros < -kMaxSeconds * kMicrosPerSecond || micros > kMaxSeconds * kMicrosPerSecond) {
        return std::nullopt;
    }
    return micros;
}

std::int64_t checkedMicros(std::int64_t seconds, int millisecond, int microsecond) {
    const auto micros = microsInRange(seconds, std::int64_t{millisecond} * 1000 + microsecond);
    if (!micros) {
        throw AppError(QStringLiteral("date_out_of_range"),
                       QStringLiteral("the date lies outside the supported range"));
    }
    return *micros;
}

std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies at that
    // wall-clock time.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

QString pad(std::int64_t v, int width) {
    return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
}

} // namespace

DateTime DateTime::fromMicrosSinceEpoch(std::int64_t micros, bool utc) {
    return {micros, utc};
}

DateTime DateTime::fromMillisSinceEpoch(std::int64_t millis, bool utc) {
    return {millis * 1000, utc};
}

DateTime DateTime::utcFromFields(int year, int month, int day, int hour, int minute, int second,
                                 int millisecond, int microsecond) {
    return {checkedMicros(utcSeconds(year, month, day, hour, minute, second), millisecond, microsecond),
            true};
}

DateTime DateTime::localFromFields(int year, int month, int day, int hour, int minute, int second,
                                   int millisecond, int microsecond) {
    return {checkedMicros(localSeconds(year, month, day, hour, minute, second), millisecond, microsecond),
            false};
}

// Only Qt::UTC sets the flag. A value with a fixed offset or a named zone keeps its instant but
// becomes a local one.
DateTime DateTime::fromQDateTime(const QDateTime& dt) {
    return {dt.toMSecsSinceEpoch() * 1000, dt.timeSpec() == Qt::UTC};
}

std::int64_t DateTime::millisSinceEpoch() const noexcept {
    return floorDiv(m_micros, 1000);
}

QDateTime DateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

DateTime::Fields DateTime::fields() const {
    // The remainder is taken directly: multiplying the seconds back out overflows for an
    // instant within a second of the 64-bit minimum.
    const std::int64_t secs = floorDiv(m_micros, kMicrosPerSecond);
    std::int64_t rest = m_micros % kMicrosPerSecond;
    // Matches the floored seconds: -1 microsecond gives second -1 and rest 999999, which is
    // 23:59:59.999999 on the last day of 1969.
    if (rest < 0) {
        rest += kMicrosPerSecond;
    }
    const auto sub = static_cast<int>(rest);
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (m_utc) {
        gmtime_r(&t, &tm);
    } else {
        localtime_r(&t, &tm);
    }
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
            tm.tm_min,         tm.tm_sec,     sub / 1000, sub % 1000};
}

QString DateTime::toIso8601() const {
    const Fields f = fields();
    QString year;
    if (f.year >= 0 && f.year <= 9999) {
        year = pad(f.year, 4);
    } else {
        // The sign is written separately and the year padded without it, so year -5 becomes
        // "-000005".
        year =
            (f.year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(f.year < 0 ? -f.year : f.year, 6);
    }
    QString out = year + QLatin1Char('-') + pad(f.month, 2) + QLatin1Char('-') + pad(f.day, 2) +
                  QLatin1Char('T') + pad(f.hour, 2) + QLatin1Char(':') + pad(f.minute, 2) + QLatin1Char(':') +
                  pad(f.second, 2) + QLatin1Char('.') + pad(f.millisecond, 3);
    if (f.microsecond != 0) {
        out += pad(f.microsecond, 3);
    }
    if (m_utc) {
        out += QLatin1Char('Z');
    }
    return out;
}

std::optional<DateTime> DateTime::parseIso8601(QStringView text) {
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone, 9 its sign,
    // 10 and 11 its hours and minutes. A zone can only follow a time. The year takes up to six
    // digits but gives some back where month and day need them, so "20240501" is read as 2024, 05,
    // 01.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // Groups that took no part in the match are empty and count as 0, so a bare date means
    // midnight.
    auto num = [&](int i) { return m.capturedView(i).isEmpty() ? 0 : m.capturedView(i).toInt(); };
    const int year = m.capturedView(1).toInt();
    const int month = num(2);
    const int day = num(3);
    const int hour = num(4);
    const int minute = num(5);
    const int second = num(6);
    int micro = 0;
    if (!m.capturedView(7).isEmpty()) {
        // The fraction is cut or filled to six digits: "5" becomes 500000 and "1234567" becomes
        // 123456.
        QString frac = m.captured(7).left(6);
        while (frac.size() < 6) {
            frac += QLatin1Char('0');
        }
        micro = frac.toInt();
    }
    // The month is tested before daysInMonth uses it. Without these tests the conversions would
    // roll a date such as 30 February over into March instead of refusing it.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    const bool zoned = !m.capturedView(8).isEmpty();
    if (!zoned) {
        const auto micros = microsInRange(localSeconds(year, month, day, hour, minute, second), micro);
        if (!micros) {
            return std::nullopt;
        }
        return DateTime{*micros, false};
    }
    std::int64_t offsetSeconds = 0;
    if (!m.capturedView(9).isEmpty()) {
        const int oh = num(10);
        const int om = num(11);
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        offsetSeconds = (oh * 3600 + om * 60) * (m.capturedView(9) == u"-" ? -1 : 1);
    }
    // The fields are ahead of UTC by the offset, so it is taken off: 12:00+02:00 is 10:00 UTC. The
    // offset itself isn't kept.
    const std::int64_t secs = utcSeconds(year, month, day, hour, minute, second) - offsetSeconds;
    const auto micros = microsInRange(secs, micro);
    if (!micros) {
        return std::nullopt;
    }
    return DateTime{*micros, true};
}

} // namespace kelvory
