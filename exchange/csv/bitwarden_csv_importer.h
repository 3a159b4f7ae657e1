#pragma once

#include "exchange/csv/csv_importer.h"

namespace kelvory {

// Reads the Bitwarden layout, which is also the layout of this app's own CSV export: one row
// per item, a type column and prefixed columns per kind (login_, card_, identity_, sshkey_).
class BitwardenCsvImporter {
public:
    // Throws CsvFormatError for a header without fields or without "type" or "name".
    CsvParseResult parse(const QString& text) const;
};

} // namespace kelvory
