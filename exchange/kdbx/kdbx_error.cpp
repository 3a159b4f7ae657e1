/*
 * Builds the exception's prefixed what() text from the same unprefixed message.
 */
#include "exchange/kdbx/kdbx_error.h"

namespace kelvory::kdbx {

KdbxError::KdbxError(QString code, QString message)
    : AppError(code, message, ("KdbxError: " + message).toStdString()) {}

} // namespace kelvory::kdbx
