#pragma once

#include "platform/app_error.h"

#include <QString>

namespace kelvory {

// A failure of the identity calls that the session tells apart: an AppError with its own code,
// its what() text the kind's name, as the log has always shown it.
//
// The server refused the credentials (HTTP 400 or 401 without a second step asked for).
class InvalidCredentialsException : public AppError {
public:
    InvalidCredentialsException()
        : AppError(QStringLiteral("invalid_credentials"), {}, "InvalidCredentialsException") {}
};

} // namespace kelvory
