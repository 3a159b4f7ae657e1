/*
 * Turns the server's JSON grant records into EmergencyAccess values, gives the enums their text
 * forms and works out the days left in a recovery. readEmergencyAccess finds each field under
 * either spelling and then takes one of two ways: names, key and wait time go through
 * kEmergencyRead, which refuses a wrong type, while type, status and date go through lenient
 * parsers that fall back instead. The functions keep no state, and those that need the current
 * time take it as an argument.
 */
#include "account/emergency_access.h"

#include "account/account_requests.h"
#include "platform/json_reader.h"

#include <cctype>

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace kelvory {

namespace {

constexpr JsonReader kEmergencyRead("invalid_emergency_access");

// "Id", else "id".
const nlohmann::json* emergencyField(const nlohmann::json& o, const char* upper) {
    // Only the first letter changes, so "GranteeName" is also looked up as "granteeName", not as
    // "granteename". The cast to unsigned char is needed because tolower is undefined for negative
    // char values.
    std::string lower(upper);
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    return eitherKey(o, upper, lower.c_str());
}

// Missing and JSON null both give nothing. A value that is not text is written out as JSON, so the
// number 2024 becomes "2024" and the date parser decides whether it reads.
std::optional<QString> textForm(const nlohmann::json* v) {
    if (!v || v->is_null()) {
        return std::nullopt;
    }
    if (v->is_string()) {
        return codec::utf8Text(v->get_ref<const std::string&>());
    }
    return QString::fromStdString(v->dump());
}

// An integer 42 becomes "42". A fraction, a boolean, an empty text or no value leaves the id empty
// and ends in the failure below, so a returned id is never empty.
QString recordId(const nlohmann::json& o) {
    const nlohmann::json* v = emergencyField(o, "Id");
    QString id;
    if (v && v->is_string()) {
        id = codec::utf8Text(v->get_ref<const std::string&>());
    } else if (v && v->is_number_integer()) {
        id = QString::fromStdString(v->dump());
    }
    if (id.isEmpty()) {
        kEmergencyRead.fail("Id", "is missing");
    }
    return id;
}

// Zero, no number and an unknown number such as 9 all count as invited, the earliest stage, so an
// unreadable status never passes for a later one.
EmergencyAccessStatus statusOf(std::optional<int> number) {
    switch (number.value_or(0)) {
    case 1:
        return EmergencyAccessStatus::accepted;
    case 2:
        return EmergencyAccessStatus::confirmed;
    case 3:
        return EmergencyAccessStatus::recoveryInitiated;
    case 4:
        return EmergencyAccessStatus::recoveryApproved;
    default:
        return EmergencyAccessStatus::invited;
    }
}

} // namespace

QString emergencyAccessTypeWireText(EmergencyAccessType type) {
    return type == EmergencyAccessType::takeover ? QStringLiteral("Takeover") : QStringLiteral("View");
}

QString emergencyAccessTypeText(EmergencyAccessType type) {
    return type == EmergencyAccessType::takeover ? QStringLiteral("EmergencyAccessType.takeover")
                                                 : QStringLiteral("EmergencyAccessType.view");
}

QString emergencyAccessStatusText(EmergencyAccessStatus status) {
    // Indexed by the enum's numeric value: the order must match the declaration of
    // EmergencyAccessStatus, and a new status needs its name here or the lookup reads past the
    // array.
    static const char* const names[] = {"invited", "accepted", "confirmed", "recoveryInitiated",
                                        "recoveryApproved"};
    return QStringLiteral("EmergencyAccessStatus.") + QString::fromLatin1(names[static_cast<int>(status)]);
}

DateTime parseDateOrNow(const nlohmann::json* value, const DateTime& now) {
    return parseDateOrNull(value).value_or(now.toUtc());
}

std::optional<DateTime> parseDateOrNull(const nlohmann::json* value) {
    const std::optional<QString> text = textForm(value);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<DateTime> parsed = DateTime::parseIso8601(*text);
    return parsed ? std::optional<DateTime>(parsed->toUtc()) : std::nullopt;
}

std::optional<int> parseIntOrNull(const nlohmann::json* value) {
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // Unsigned values are compared as unsigned first, because one above the int64 range would
        // change its value in the signed read below. For example, 3000000000 is over 2147483647
        // and gives nothing rather than a wrapped number.
        if (value->is_number_unsigned()) {
            const auto u = value->get<std::uint64_t>();
            return u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                       ? std::optional<int>(static_cast<int>(u))
                       : std::nullopt;
        }
        const auto i = value->get<std::int64_t>();
        return i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()
                   ? std::optional<int>(static_cast<int>(i))
                   : std::nullopt;
    }
    if (value->is_string()) {
        // The whole trimmed text must be an optional sign and digits: " 7 " gives 7, "7.5" gives
        // nothing. Digits that do not fit an int pass the pattern and are then refused through ok.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = codec::utf8Text(value->get_ref<const std::string&>()).trimmed();
        if (!integer.match(text).hasMatch()) {
            return std::nullopt;
        }
        bool ok = false;
        const int parsed = text.toInt(&ok);
        return ok ? std::optional<int>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

EmergencyAccess readEmergencyAccess(const nlohmann::json& object) {
    const nlohmann::json& o = kEmergencyRead.object(object, "grant");
    EmergencyAccess a;
    a.id = recordId(o);
    a.granteeName =
        kEmergencyRead.optText(emergencyField(o, "GranteeName"), "GranteeName").value_or(QString());
    a.granteeEmail =
        kEmergencyRead.optText(emergencyField(o, "GranteeEmail"), "GranteeEmail").value_or(QString());
    // Only 1, as a number or as text, gives takeover; a value that cannot be read becomes view,
    // the lesser access.
    a.type = parseIntOrNull(emergencyField(o, "AccessType")) == 1 ? EmergencyAccessType::takeover
                                                                  : EmergencyAccessType::view;
    a.waitTimeDays = kEmergencyRead.optInt(emergencyField(o, "WaitTimeDays"), "WaitTimeDays").value_or(7);
    a.status = statusOf(parseIntOrNull(emergencyField(o, "Status")));
    a.granteePublicKey = kEmergencyRead.optText(emergencyField(o, "GranteePublicKey"), "GranteePublicKey");
    a.recoveryValidAt = parseDateOrNull(emergencyField(o, "RecoveryValidAt"));
    // Read for their types only; the record keeps none of them.
    kEmergencyRead.optBool(emergencyField(o, "HasKeyEnvelope"), "HasKeyEnvelope");
    return a;
}

std::optional<int> daysLeft(const EmergencyAccess& grant, const DateTime& now) {
    if (grant.status != EmergencyAccessStatus::recoveryInitiated || !grant.recoveryValidAt) {
        return std::nullopt;
    }
    constexpr std::int64_t kHourMicros = 3600LL * 1000 * 1000;
    // Negative once the date has passed, and the result is not clamped: 30 hours late gives -30 /
    // 24 = -1.25, rounded up to -1.
    const std::int64_t micros = grant.recoveryValidAt->microsSinceEpoch() - now.microsSinceEpoch();
    const std::int64_t hours = micros / kHourMicros; // C++ division cuts toward zero
    // The division is done in double so that ceil still sees the fraction: 49 hours give 2.04 and
    // so 3 days. Under one hour left is already 0 hours, and so 0 days.
    return static_cast<int>(std::ceil(static_cast<double>(hours) / 24.0));
}

} // namespace kelvory
