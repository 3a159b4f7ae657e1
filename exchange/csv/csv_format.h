#pragma once

#include "platform/app_error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvory {

// The CSV layouts the import recognises, in the order the import screen lists them.
enum class DetectedCsvFormat { bitwarden, chrome, firefox, safari, lastPass };

inline constexpr DetectedCsvFormat kAllCsvFormats[] = {
    DetectedCsvFormat::bitwarden, DetectedCsvFormat::chrome, DetectedCsvFormat::firefox,
    DetectedCsvFormat::safari, DetectedCsvFormat::lastPass};

QString toString(DetectedCsvFormat format);    // "DetectedCsvFormat.chrome"
QString displayName(DetectedCsvFormat format); // "Chrome / Edge / Brave"

// A CSV text the import cannot read; the code is also the message: "csv_format_unknown",
// "csv_empty_header" or "csv_missing_column_<name>".
class CsvFormatError : public AppError {
public:
    explicit CsvFormatError(const QString& code) : AppError(code, code) {}
};

// The layout a header belongs to, by the first rule that holds (Firefox's own columns first,
// then Bitwarden's type and name, LastPass, Safari, Chrome).
std::optional<DetectedCsvFormat> detectFormatFromHeader(const QStringList& fields);
// The layout of a whole text, from its first record; none for a text without a header.
std::optional<DetectedCsvFormat> detectCsvFormat(const QString& text);

} // namespace kelvory
