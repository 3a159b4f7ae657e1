#pragma once

#include "exchange/csv/csv_format.h"
#include "exchange/csv/csv_importer.h"

#include <QByteArray>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// A parsed CSV file: its layout, its items in file order and the rows that gave no item.
struct CsvImportResult {
    DetectedCsvFormat format = DetectedCsvFormat::bitwarden;
    QList<VaultItem> items;
    int skipped = 0;
};

// The entry point of every CSV import: detects the layout and hands the text to its reader.
class CsvImportService {
public:
    // Throws CsvFormatError: "csv_format_unknown" when no layout is recognised, else the
    // reader's codes.
    CsvImportResult importCsv(const QString& text) const;
    // A picked file on a worker thread, so that a file of many thousand rows keeps the UI
    // responsive: its bytes, or the file at path when no bytes are given, decoded with
    // decodeCsvBytes, then importCsv. A file that cannot be read fails with
    // AppError("file_read_failed").
    QCoro::Task<std::shared_ptr<const CsvImportResult>> importCsvInBackground(std::optional<QByteArray> bytes,
                                                                              QString path) const;
};

inline constexpr CsvImportService kCsvImportService{};

// File bytes as text: UTF-8, each malformed sequence replaced by U+FFFD (a Windows-1252 file
// still imports).
QString decodeCsvBytes(const QByteArray& bytes);

} // namespace kelvory
