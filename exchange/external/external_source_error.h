#pragma once

#include "platform/app_error.h"

#include <QString>

namespace kelvory {

// A source that failed for a reason of its own ("op signin failed: ..."). Its text form is
// "Exception: " and the message, which may carry the source's own error output.
class ExternalSourceError : public AppError {
public:
    ExternalSourceError(QString code, QString message);
};

} // namespace kelvory
