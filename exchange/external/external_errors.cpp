/*
 * Builds the connector errors, which pass code and message on unchanged and differ in the prefix
 * of their text form: "No element" reads "Bad state: No element" in an ExternalStateError.
 */
#include "exchange/external/external_errors.h"
#include "exchange/external/external_source_error.h"
#include "exchange/external/tool_process_error.h"

namespace kelvory {

ExternalStateError::ExternalStateError(QString code, QString message)
    : AppError(code, message, ("Bad state: " + message).toStdString()) {}

ExternalSourceError::ExternalSourceError(QString code, QString message)
    : AppError(code, message, ("Exception: " + message).toStdString()) {}

ToolProcessError::ToolProcessError(QString code, QString message)
    : AppError(code, message, ("ProcessException: " + message).toStdString()) {}

} // namespace kelvory
