#pragma once

#include "platform/app_error.h"

#include <QString>

namespace kelvory {

// A failure of the identity calls that the session tells apart: an AppError with its own code,
// its what() text the kind's name, as the log has always shown it.
//
// No usable server URL, or the server could not be reached at all.
class ServerUnreachableException : public AppError {
public:
    ServerUnreachableException()
        : AppError(QStringLiteral("server_unreachable"), {}, "ServerUnreachableException") {}
};

} // namespace kelvory
