/*
 * Converts between exceptions, errno values and the coded failures that states keep.
 */
#include "platform/app_error.h"

#include <cerrno>

namespace kelvory {

// The base is initialised before the members, so code is read for the what() text before it is
// moved from.
AppError::AppError(QString code, QString message)
    : std::runtime_error(("Exception: " + code).toStdString()), m_code(std::move(code)),
      m_message(std::move(message)) {}

AppError::AppError(QString code, QString message, const std::string& what)
    : std::runtime_error(what), m_code(std::move(code)), m_message(std::move(message)) {}

QString AppError::toString() const {
    return QStringLiteral("Exception: ") + m_code;
}

QString errorText(const std::exception& e) {
    // An AppError's what() is "Exception: <code>" unless its kind names more.
    return QString::fromUtf8(e.what());
}

// A full disk and an exhausted quota share one code, as do a read-only file system and denied
// access; other errors give the caller's code.
QString fileFailureCode(int error, const QString& otherwise) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return kDiskFullFailure;
    case EROFS:
    case EACCES:
        return kReadOnlyPlaceFailure;
    default:
        return otherwise;
    }
}

Failure failureOf(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        return app->failure();
    }
    return {kUnexpectedFailure, QString::fromUtf8(e.what())};
}

// Call it only inside a catch handler: a bare throw with no exception in flight ends the program.
Failure currentFailure() {
    try {
        throw;
    } catch (const std::exception& e) {
        return failureOf(e);
    } catch (...) {
        return {kUnexpectedFailure, QStringLiteral("unknown exception")};
    }
}

} // namespace kelvory
