#pragma once

#include "platform/failure.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace kelvory {

// A failure with a short snake_case code (e.g. "vault_locked"). Notifiers keep the code in
// their error states and screens map it to a catalogue text; the message is extra detail for
// logs and must never hold a secret. Every exception the app throws is one, so one
// `catch (const AppError&)` sees them all; kinds with extra data (HTTP status, SQLite code,
// the second login step) derive from it.
class AppError : public std::runtime_error {
public:
    explicit AppError(QString code, QString message = {});

    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    Failure failure() const { return {m_code, m_message}; }

    // "Exception: <code>", the form states and screens compare.
    QString toString() const;

protected:
    // For kinds whose what() text is their own (it names more than the code).
    AppError(QString code, QString message, const std::string& what);

private:
    QString m_code;
    QString m_message;
};

// The text form of any exception as a log line or a state keeps it: "Exception: <code>" for a
// plain AppError, the kind's own text (HTTP, SQLite, ...) or the exception's text otherwise.
QString errorText(const std::exception& e);

} // namespace kelvory
