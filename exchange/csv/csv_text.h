#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvory {

// The CSV text handling every reader shares. Nothing here fails: malformed quoting runs to
// the end of the text, short rows read as empty columns.

// Normalised column name (trimmed, lower-cased) -> position; a later duplicate wins.
using CsvHeaderIndex = QHash<QString, int>;

// True for the characters the import trims: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isCsvWhiteSpace(QChar c);
// Removes that white space at both ends (QString::trimmed keeps U+FEFF and others).
QString trimCsv(const QString& text);

// The whole text trimmed, then without a leading byte-order mark.
QString stripUtf8Bom(const QString& text);
// Records separated by LF, CR or CR LF outside quotes; quotes stay in the record text. Empty
// lines before the first record vanish; later ones stay as empty records.
QStringList splitCsvRecords(const QString& text);
// The fields of one record, unquoted but not trimmed. A trailing comma adds no field.
QStringList splitCsvFields(const QString& record);
CsvHeaderIndex csvHeaderIndex(const QStringList& fields);

// The field under a normalised column name; empty when the header lacks the column or the
// row is shorter.
QString csvColumnValue(const CsvHeaderIndex& header, const QStringList& row, const QString& column);
// The value trimmed, or none when nothing is left.
std::optional<QString> trimmedOrAbsent(const QString& value);
// Credentials (user names, passwords, private keys) are taken as they stand, since their
// surrounding spaces may be part of the secret: none only when the value is empty.
std::optional<QString> verbatimOrAbsent(const QString& value);

// The host of a URL as a browser reads it (uriHost: also without a scheme, "host/path" and
// the other forms a stored URL comes in), as displayHost shows it; the text itself when it has
// none.
QString hostOfUrl(const QString& text);

} // namespace kelvory
