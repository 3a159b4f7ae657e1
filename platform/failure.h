// `Failure {code, detail}`, the one failure value that error states and failed operations carry;
// `AppError` (`failure()`), the base of every exception the app throws (`HttpError` with kind and
// status, `SqliteError` with SQLite's extended code, `LocalAuthError`, the five identity
// exceptions, `CsvFormatError`), so one `catch (const AppError&)` sees them all; `failureOf` /
// `currentFailure` ("unexpected" for anything else).
#pragma once

#include <QString>

#include <exception>

namespace kelvory {

// What went wrong, as every error state and every failed operation carries it: a snake_case
// code that screens map to a catalogue text, and a detail for logs that never holds a secret.
struct Failure {
    QString code;
    QString detail;

    bool operator==(const Failure&) const = default;
};

// The code of a failure that is no AppError (a fault of ours, not a condition of the world).
inline const QString kUnexpectedFailure = QStringLiteral("unexpected");

// The failure an exception stands for: an AppError's own, "unexpected" with the text of any
// other exception.
Failure failureOf(const std::exception& e);

// The failure of the exception being handled; call only inside a catch block.
Failure currentFailure();

} // namespace kelvory
