#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kelvory {

// An instant with microsecond precision and a flag telling whether it is meant in UTC or in
// the local time zone. The flag decides how the instant is written: UTC texts end in "Z",
// local ones carry the local wall-clock time without a zone designator.
class DateTime {
public:
    DateTime() = default;
    static DateTime fromMicrosSinceEpoch(std::int64_t micros, bool utc);
    static DateTime fromMillisSinceEpoch(std::int64_t millis, bool utc);
    // Wall-clock fields; a local one is read in the local time zone. Instants reach
    // 100,000,000 days either side of 1970; fields outside that throw AppError
    // "date_out_of_range".
    static DateTime utcFromFields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                  int millisecond = 0, int microsecond = 0);
    static DateTime localFromFields(int year, int month, int day, int hour = 0, int minute = 0,
                                    int second = 0, int millisecond = 0, int microsecond = 0);
    static DateTime fromQDateTime(const QDateTime& dt);

    std::int64_t microsSinceEpoch() const noexcept { return m_micros; }
    std::int64_t millisSinceEpoch() const noexcept;
    bool isUtc() const noexcept { return m_utc; }

    DateTime toUtc() const { return {m_micros, true}; }
    DateTime toLocal() const { return {m_micros, false}; }
    DateTime addMicros(std::int64_t micros) const { return {m_micros + micros, m_utc}; }
    QDateTime toQDateTime() const;

    struct Fields {
        int year, month, day, hour, minute, second, millisecond, microsecond;
    };
    // The wall-clock fields in this value's own zone (UTC or local).
    Fields fields() const;

    // "2024-05-01T10:20:30.123Z", with three more digits when the microseconds are not zero;
    // years outside 0..9999 as a sign and six digits.
    QString toIso8601() const;

    // Accepts a date with or without a time, "T" or a blank between them, optional
    // separators, a fraction after "." or "," (digits beyond microseconds dropped), and
    // "Z" or a +hh[:mm] offset. A zone makes a UTC value; without one it is local time.
    // Instants outside the range above give nothing.
    static std::optional<DateTime> parseIso8601(QStringView text);

    bool isAtSameMomentAs(const DateTime& o) const noexcept { return m_micros == o.m_micros; }
    bool isBefore(const DateTime& o) const noexcept { return m_micros < o.m_micros; }
    bool isAfter(const DateTime& o) const noexcept { return m_micros > o.m_micros; }
    // Same instant and same zone flag.
    bool operator==(const DateTime& o) const noexcept { return m_micros == o.m_micros && m_utc == o.m_utc; }

private:
    DateTime(std::int64_t micros, bool utc) : m_micros(micros), m_utc(utc) {}
    std::int64_t m_micros = 0;
    bool m_utc = true;
};

} // namespace kelvory
