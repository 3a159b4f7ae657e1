#pragma once

#include "platform/date_time.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace kelvory {

// The kinds of device the server tells apart, with the server's number for each.
enum class DeviceType {
    android,
    iOS,
    chromeBrowser,
    firefoxBrowser,
    operaBrowser,
    edgeBrowser,
    webVault,
    ie,
    windowsDesktop,
    macOsDesktop,
    linuxDesktop,
    chromeExtension,
    firefoxExtension,
    edgeExtension,
    unknown
};

inline constexpr std::array<DeviceType, 15> kAllDeviceTypes = {
    DeviceType::android,          DeviceType::iOS,
    DeviceType::chromeBrowser,    DeviceType::firefoxBrowser,
    DeviceType::operaBrowser,     DeviceType::edgeBrowser,
    DeviceType::webVault,         DeviceType::ie,
    DeviceType::windowsDesktop,   DeviceType::macOsDesktop,
    DeviceType::linuxDesktop,     DeviceType::chromeExtension,
    DeviceType::firefoxExtension, DeviceType::edgeExtension,
    DeviceType::unknown};

int deviceTypeCode(DeviceType type);
// The first kind with that code, else unknown.
DeviceType deviceTypeFromCode(int code);
// The kind's English label, shown under a device's name in every language.
QString deviceTypeLabel(DeviceType type);
// "DeviceType." and the kind's name.
QString deviceTypeText(DeviceType type);

// One device that signed in to the account.
struct DeviceInfo {
    QString id;
    QString name;
    DeviceType type = DeviceType::unknown;
    DateTime lastSeenAt;
    std::optional<QString> lastIpAddress;
    std::optional<DateTime> wipeRequestedAt;
    std::optional<DateTime> wipeAcknowledgedAt;
    bool isCurrent = false;

    // A wipe was ordered and the device has not carried it out yet.
    bool wipePending() const { return wipeRequestedAt && !wipeAcknowledgedAt; }
    bool operator==(const DeviceInfo&) const = default;
};

// One element of the server's list; either first-letter case of each key, the lower-case one
// first. Throws AppError "invalid_device_record" for a missing id, name or device identifier,
// or a value of the wrong type.
DeviceInfo readDeviceInfo(const nlohmann::json& object);

// What the server says about this device.
struct DeviceStatus {
    bool wipeRequired = false;
    // The answer came over TLS that the session's certificate policy accepted.
    bool overVerifiedTls = false;
};

// Throws AppError "invalid_device_status" for a "wipeRequired" that is no boolean or a
// "wipeRequestedAt" that is no text.
DeviceStatus readDeviceStatus(const nlohmann::json& reply);

// "2025-03-05 09:07" in local time.
QString formatDeviceTime(const DateTime& date);

} // namespace kelvory
