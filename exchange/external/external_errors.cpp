#include "exchange/external/external_errors.h"

namespace kelvory {

ExternalStateError::ExternalStateError(QString code, QString message)
    : AppError(code, message, ("Bad state: " + message).toStdString()) {}

ExternalSourceError::ExternalSourceError(QString code, QString message)
    : AppError(code, message, ("Exception: " + message).toStdString()) {}

ToolProcessError::ToolProcessError(QString code, QString message)
    : AppError(code, message, ("ProcessException: " + message).toStdString()) {}

} // namespace kelvory
