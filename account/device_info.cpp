/*
 * Turns the server's device records and status replies into typed values, and device kinds into
 * codes, labels and names. A single table serves the conversions in both directions: by position
 * from a kind, by search from a code. The readers check the type of each field they look up, even
 * where the value is then dropped, so a malformed reply fails here and not later in the display.
 */
#include "account/device_info.h"

#include "account/account_requests.h"
#include "platform/json_reader.h"

#include <cctype>

namespace kelvory {

namespace {

constexpr JsonReader kDeviceRead("invalid_device_record");
// A reader of its own, so that a bad status reply fails under a different code from a bad device
// record.
constexpr JsonReader kReadStatus("invalid_device_status");

struct Kind {
    DeviceType type;
    int code;
    const char* label;
    const char* name;
};

// The rows must stand in the enum's order, because kindOf uses the enum value as an index.
// Position and code are not the same: edgeExtension is at index 13 but has code 15. A new kind
// needs its row at the matching place and a larger array size.
constexpr std::array<Kind, 15> kKinds = {{
    {DeviceType::android, 0, "Android", "android"},
    {DeviceType::iOS, 1, "iOS", "iOS"},
    {DeviceType::chromeBrowser, 2, "Chrome browser", "chromeBrowser"},
    {DeviceType::firefoxBrowser, 3, "Firefox browser", "firefoxBrowser"},
    {DeviceType::operaBrowser, 4, "Opera browser", "operaBrowser"},
    {DeviceType::edgeBrowser, 5, "Edge browser", "edgeBrowser"},
    {DeviceType::webVault, 6, "Web vault", "webVault"},
    {DeviceType::ie, 7, "Internet Explorer", "ie"},
    {DeviceType::windowsDesktop, 8, "Windows desktop", "windowsDesktop"},
    {DeviceType::macOsDesktop, 9, "macOS desktop", "macOsDesktop"},
    {DeviceType::linuxDesktop, 10, "Linux desktop", "linuxDesktop"},
    {DeviceType::chromeExtension, 11, "Chrome extension", "chromeExtension"},
    {DeviceType::firefoxExtension, 12, "Firefox extension", "firefoxExtension"},
    {DeviceType::edgeExtension, 15, "Edge extension", "edgeExtension"},
    {DeviceType::unknown, -1, "Unknown", "unknown"},
}};

const Kind& kindOf(DeviceType type) {
    return kKinds[static_cast<std::size_t>(type)];
}

// Either spelling of a key: "name", else "Name".
const nlohmann::json* field(const nlohmann::json& o, const char* lower) {
    std::string upper(lower);
    // The cast to unsigned char matters because toupper is undefined for negative char values. The
    // key must not be empty, as its first character is replaced.
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    return eitherKey(o, lower, upper.c_str());
}

// A date given as text: an unreadable one is absent; a value that is not text fails.
std::optional<DateTime> optDate(const nlohmann::json& o, const char* key) {
    const auto text = kDeviceRead.optText(field(o, key), key);
    return text ? DateTime::parseIso8601(*text) : std::nullopt;
}

} // namespace

int deviceTypeCode(DeviceType type) {
    return kindOf(type).code;
}

DeviceType deviceTypeFromCode(int code) {
    // The search goes by code, not by index: 15 finds edgeExtension, while 13 matches no row and
    // falls through to unknown.
    for (const Kind& k : kKinds) {
        if (k.code == code) {
            return k.type;
        }
    }
    return DeviceType::unknown;
}

QString deviceTypeLabel(DeviceType type) {
    return QString::fromLatin1(kindOf(type).label);
}

QString deviceTypeText(DeviceType type) {
    return QStringLiteral("DeviceType.") + QString::fromLatin1(kindOf(type).name);
}

DeviceInfo readDeviceInfo(const nlohmann::json& object) {
    const nlohmann::json& o = kDeviceRead.object(object, "device");
    DeviceInfo d;
    d.id = kDeviceRead.text(field(o, "id"), "id");
    d.name = kDeviceRead.text(field(o, "name"), "name");
    // Required but not kept: the call is there for its check alone.
    kDeviceRead.text(field(o, "deviceIdentifier"), "deviceIdentifier");
    // A missing type becomes -1, the code of the unknown row; a number without a row ends as
    // unknown too.
    d.type = deviceTypeFromCode(kDeviceRead.optInt(field(o, "type"), "type").value_or(-1));
    // A device without a readable date gets the epoch, so lastSeenAt always holds a value.
    d.lastSeenAt = optDate(o, "lastSeenAt").value_or(DateTime::fromMillisSinceEpoch(0, true));
    d.lastIpAddress = kDeviceRead.optText(field(o, "lastIpAddress"), "lastIpAddress");
    d.wipeRequestedAt = optDate(o, "wipeRequestedAt");
    d.wipeAcknowledgedAt = optDate(o, "wipeAcknowledgedAt");
    // The result is dropped; a value that is not text still fails the record.
    optDate(o, "createdAt");
    d.isCurrent = kDeviceRead.optBool(field(o, "isCurrent"), "isCurrent").value_or(false);
    return d;
}

DeviceStatus readDeviceStatus(const nlohmann::json& reply) {
    const nlohmann::json& o = kReadStatus.object(reply, "status");
    DeviceStatus s;
    // overVerifiedTls stays false here, since the JSON cannot tell how it arrived;
    // fetchOwnDeviceStatus sets it.
    s.wipeRequired =
        kReadStatus.optBool(eitherKey(o, "wipeRequired", "WipeRequired"), "wipeRequired").value_or(false);
    // Read for its type only: the date itself is not used.
    kReadStatus.optText(eitherKey(o, "wipeRequestedAt", "WipeRequestedAt"), "wipeRequestedAt");
    return s;
}

QString formatDeviceTime(const DateTime& date) {
    const DateTime::Fields f = date.toLocal().fields();
    // Month, day, hour and minute are padded to two digits with zeros, so 9:07 becomes "09:07";
    // the year is written as it is.
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(f.year)
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'));
}

} // namespace kelvory
