#pragma once

#include "platform/app_error.h"

#include <QString>

namespace kelvory {

// A failure of the identity calls that the session tells apart: an AppError with its own code,
// its what() text the kind's name, as the log has always shown it.
//
// The server refused this device as wiped.
class DeviceWipedException : public AppError {
public:
    DeviceWipedException() : AppError(QStringLiteral("device_wiped"), {}, "DeviceWipedException") {}
};

} // namespace kelvory
