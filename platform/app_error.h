#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace kelvory {

// A failure with a short snake_case code (e.g. "vault_locked"). Notifiers keep the code in
// their error states and screens map it to a catalogue text; the message is extra detail for
// logs and must never hold a secret.
class AppError : public std::runtime_error {
public:
    explicit AppError(QString code, QString message = {});

    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }

    // "Exception: <code>", the form states and screens compare.
    QString toString() const;

private:
    QString m_code;
    QString m_message;
};

// The text form of any exception as a state keeps it: "Exception: <code>" for an AppError,
// the exception's own text otherwise.
QString errorText(const std::exception& e);

} // namespace kelvory
