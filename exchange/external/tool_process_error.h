#pragma once

#include "platform/app_error.h"

#include <QString>

namespace kelvory {

// A command-line tool that could not be run at all (missing, not a regular executable file,
// or it did not end in time). Its text form is "ProcessException: " and the message.
class ToolProcessError : public AppError {
public:
    ToolProcessError(QString code, QString message);
};

} // namespace kelvory
