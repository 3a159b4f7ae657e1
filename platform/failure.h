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

// The two conditions of the place a file lives in that only the user can mend, each with a text
// of its own that says what to do: no room left on the disk (or in the user's quota), and a
// folder or disk that may not be written.
inline const QString kDiskFullFailure = QStringLiteral("disk_full");
inline const QString kReadOnlyPlaceFailure = QStringLiteral("read_only_place");

// The code of a failed file call by its errno: one of the two above, or `otherwise`.
QString fileFailureCode(int error, const QString& otherwise);

// The failure an exception stands for: an AppError's own, "unexpected" with the text of any
// other exception.
Failure failureOf(const std::exception& e);

// The failure of the exception being handled; call only inside a catch block.
Failure currentFailure();

} // namespace kelvory
