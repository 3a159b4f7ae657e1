#include "platform/json_reader.h"

#include "platform/app_error.h"

#include <cmath>

namespace kelvory {

void JsonReader::fail(std::string_view key, const char* what) const {
    const QString detail =
        QStringLiteral("\"%1\" %2")
            .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), QLatin1String(what));
    if (m_raise) {
        m_raise(m_code, detail);
    }
    throw AppError(QLatin1String(m_code), detail);
}

std::int64_t JsonReader::truncatedNumber(double d, std::string_view key, std::int64_t min,
                                         std::int64_t max) const {
    if (!std::isfinite(d)) {
        fail(key, "is not finite");
    }
    const double cut = std::trunc(d);
    // Compared as doubles before the conversion: one outside the target type is undefined.
    // 2^63 is exact as a double; max itself may round up to it, hence >=.
    if (cut < static_cast<double>(min) || cut >= std::ldexp(1.0, 63) || cut > static_cast<double>(max)) {
        fail(key, "is out of range");
    }
    const auto value = static_cast<std::int64_t>(cut);
    if (value < min || value > max) {
        fail(key, "is out of range");
    }
    return value;
}

} // namespace kelvory
